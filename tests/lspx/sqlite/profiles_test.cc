#include "engine/sqlite/profiles.h"

#include <gtest/gtest.h>
#include <sodium.h>
#include <sqlite3.h>

#include "temp_dir.h"

namespace {

// An unknown profile's password is checked against the decoy: it must cost what a
// real check costs (the same Argon2id limits as a stored hash), and match nothing.
TEST(DecoyHashTest, CostsWhatARealHashCostsAndMatchesNothing) {
  ASSERT_GE(sodium_init(), 0);
  std::string decoy = lspx::DecoyHash();
  char real[crypto_pwhash_STRBYTES];
  ASSERT_EQ(crypto_pwhash_str(real, "x", 1, crypto_pwhash_OPSLIMIT_INTERACTIVE,
                              crypto_pwhash_MEMLIMIT_INTERACTIVE),
            0);
  EXPECT_EQ(decoy.size(), std::string(real).size());
  // "$argon2id$v=19$m=...,t=...,p=...$salt$hash": all but the last two fields agree.
  auto parameters = [](const std::string& hash) {
    return hash.substr(0, hash.rfind('$', hash.rfind('$') - 1));
  };
  EXPECT_EQ(parameters(decoy), parameters(real));
  EXPECT_EQ(
      crypto_pwhash_str_needs_rehash(decoy.c_str(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                                     crypto_pwhash_MEMLIMIT_INTERACTIVE),
      0);
  EXPECT_NE(crypto_pwhash_str_verify(decoy.c_str(), "x", 1), 0);
  EXPECT_NE(lspx::DecoyHash(), decoy);  // a salt of its own each time
}

// A name TRNBATCH could not sign on with, or that a message could not show as it is,
// is refused, and no profile is made.
TEST(ProfileNameTest, OnlyPrintableUtf8NamesAreProfiles) {
  TempDir dir;
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(dir.File("system.db").c_str(), &db), SQLITE_OK);
  ASSERT_TRUE(lspx::CreateProfileTable(db).ok());
  const std::string nothing = "; nothing was changed.";
  const std::string control =
      "\" holds a control character" + nothing + " Give a name of printable characters.";
  struct Case {
    std::string name;
    std::string message;  // empty: a profile
  } cases[] = {
      {"CLERK", ""},
      {"Grüße 世界", ""},
      {"two words", ""},
      {"", "The profile name is empty" + nothing + " Give it a name."},
      {"red\x1b[31m", "The profile name \"red\\x1b[31m" + control},
      {"tab\there", "The profile name \"tab\\there" + control},
      {"line\nbreak", "The profile name \"line\\nbreak" + control},
      {"del\x7f", "The profile name \"del\\x7f" + control},
      {"csi\xc2\x9b", "The profile name \"csi\\u009b" + control},
      {"caf\xe9",
       "The profile name is not UTF-8 text, and TRNBATCH passes profiles as UTF-8, so it "
       "could never sign on with it" +
           nothing + " Give a name in UTF-8 text."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(lspx::CheckProfileName(c.name).message(), c.message) << c.name;
    lspx::Status added = lspx::AddProfile(db, c.name, "pass");
    EXPECT_EQ(added.message(), c.message) << c.name;
  }
  sqlite3_stmt* count = nullptr;
  ASSERT_EQ(
      sqlite3_prepare_v2(db, "SELECT count(*) FROM lspx_profiles", -1, &count, nullptr),
      SQLITE_OK);
  ASSERT_EQ(sqlite3_step(count), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int(count, 0), 3);
  sqlite3_finalize(count);
  sqlite3_close(db);
}

}  // namespace
