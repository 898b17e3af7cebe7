#include "engine/sqlite/profiles.h"

#include <gtest/gtest.h>
#include <sodium.h>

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

}  // namespace
