/*
 * Checks who may download or upload which table, as kept in a system's SQLite database. The
 * fixture makes a new database with two profiles and a few tables for each test, and List turns
 * the stored grants into one string that shows the whole state at once. Tests change grants
 * through Grant, Revoke, AddProfile and RemoveProfile, or edit the tables directly with SQL, and
 * then compare that string or load one profile's grants. Profile and table names are matched
 * without regard to case throughout, while the listing keeps the case in which they were stored.
 */
#include "engine/sqlite/grants.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "engine/sqlite/profiles.h"
#include "temp_dir.h"

namespace {

using lspx::Direction;
using lspx::Status;

class GrantsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The database is a file rather than in memory, because one test opens further connections to
    // the same system.
    ASSERT_EQ(sqlite3_open(dir_.File("system.db").c_str(), &db_), SQLITE_OK);
    ASSERT_TRUE(lspx::CreateProfileTable(db_).ok());
    ASSERT_TRUE(lspx::AddProfile(db_, "Clerk", "pass one").ok());
    ASSERT_TRUE(lspx::AddProfile(db_, "auditor", "pass two").ok());
    // Grant refuses a table that does not exist, so the names that the tests grant are made here.
    ASSERT_EQ(sqlite3_exec(db_,
                           "CREATE TABLE orders (x); CREATE TABLE customers (x);"
                           "CREATE TABLE a (x); CREATE TABLE b (x); CREATE TABLE t (x);"
                           "CREATE VIEW recent AS SELECT x FROM orders;",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
  }
  // Runs before the fixture's members are destroyed, so the connection closes while dir_ still
  // exists.
  void TearDown() override { sqlite3_close(db_); }

  // One line per profile, even one without grants, with its way and table pairs after the colon.
  // Profiles sort without regard to case: auditor comes before Clerk, where byte order would put
  // the capital C first.
  std::string List() {
    std::vector<lspx::ProfileGrants> profiles;
    Status status = lspx::ListGrants(db_, &profiles);
    EXPECT_TRUE(status.ok()) << status.message();
    std::string text;
    for (const auto& profile : profiles) {
      text += profile.profile + ":";
      for (const auto& [way, table] : profile.grants) text += " " + way + " " + table;
      text += "\n";
    }
    return text;
  }

  TempDir dir_;
  sqlite3* db_ = nullptr;
};

// Granting ORDERS after Orders succeeds but adds no second row, and the first spelling stays in
// the listing.
TEST_F(GrantsTest, ANewProfileHasNoneAndGrantsCompareWithoutCase) {
  lspx::Grants grants;
  ASSERT_TRUE(lspx::LoadGrants(db_, "CLERK", &grants).ok());
  EXPECT_FALSE(grants.Allows(Direction::kDownload, "orders"));
  ASSERT_TRUE(lspx::Grant(db_, "CLERK", Direction::kDownload, "Orders").ok());
  ASSERT_TRUE(
      lspx::Grant(db_, "clerk", Direction::kDownload, "ORDERS").ok());  // held already
  ASSERT_TRUE(lspx::Grant(db_, "clerk", Direction::kUpload, "*").ok());
  // Grants holds what was read when it was loaded, so it has to be loaded again to show the grants
  // made since.
  ASSERT_TRUE(lspx::LoadGrants(db_, "cLeRk", &grants).ok());
  EXPECT_TRUE(grants.Allows(Direction::kDownload, "orders"));
  EXPECT_FALSE(grants.Allows(Direction::kDownload, "customers"));
  EXPECT_TRUE(grants.Allows(Direction::kUpload, "customers"));
  EXPECT_EQ(List(), "auditor:\nClerk: download Orders upload *\n");
}

// The two grants made first are what the Revoke cases run into: a single table cannot be taken out
// of "*", and a grant on orders does not cover customers. The name custmers is close enough to
// customers to earn a suggestion, and invoices is close to nothing.
TEST_F(GrantsTest, RefusalsChangeNothing) {
  ASSERT_TRUE(lspx::Grant(db_, "Clerk", Direction::kDownload, "*").ok());
  ASSERT_TRUE(lspx::Grant(db_, "Clerk", Direction::kUpload, "orders").ok());
  // The Grant and Revoke calls run while this array is being built, in the order written, so all
  // eight are done before the loop compares the first message.
  struct Case {
    Status status;
    std::string message;
  } cases[] = {
      {lspx::Grant(db_, "Nobody", Direction::kDownload, "orders"),
       "There is no profile Nobody; nothing was changed. Add it with lspx-admin add."},
      {lspx::Grant(db_, "Clerk", Direction::kDownload, "LSPX_PROFILES"),
       "Table LSPX_PROFILES cannot be granted: no transfer reaches the profile and grant "
       "tables or SQLite's own; nothing was changed."},
      {lspx::Grant(db_, "Clerk", Direction::kUpload, "sqlite_master"),
       "Table sqlite_master cannot be granted: no transfer reaches the profile and grant "
       "tables or SQLite's own; nothing was changed."},
      {lspx::Grant(db_, "Clerk", Direction::kUpload, "invoices"),
       "There is no table invoices; nothing was changed. Check the name, or give "
       "--allow-missing to grant a table that is made later."},
      {lspx::Grant(db_, "Clerk", Direction::kUpload, "custmers"),
       "There is no table custmers; nothing was changed. Did you mean customers? Give "
       "--allow-missing to grant a table that is made later."},
      {lspx::Revoke(db_, "Clerk", Direction::kDownload, "orders"),
       "Profile Clerk may download every table (*), not table orders alone; nothing was "
       "changed. Revoke * and grant the tables it keeps."},
      {lspx::Revoke(db_, "Clerk", Direction::kUpload, "customers"),
       "Profile Clerk has no upload grant on table customers; nothing was changed."},
      {lspx::Revoke(db_, "auditor", Direction::kUpload, "*"),
       "Profile auditor has no upload grant; nothing was changed."},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(c.status.ok());
    EXPECT_EQ(c.status.message(), c.message);
  }
  // Must equal the state after the two grants at the top, which shows that no refused call left a
  // row behind.
  EXPECT_EQ(List(), "auditor:\nClerk: download * upload orders\n");
}

// A table or view of the system in any case, "*", and with MissingTable::kAllow a
// table not made yet are granted; an index is no table.
TEST_F(GrantsTest, WhatCanBeGranted) {
  // The index has an entry in the schema too, so finding the name is not enough; its refusal below
  // shows that the type of the entry counts.
  ASSERT_EQ(sqlite3_exec(db_, "CREATE INDEX orders_idx ON orders (x)", nullptr, nullptr,
                         nullptr),
            SQLITE_OK);
  EXPECT_TRUE(lspx::Grant(db_, "Clerk", Direction::kDownload, "ORDERS").ok());
  EXPECT_TRUE(lspx::Grant(db_, "Clerk", Direction::kDownload, "Recent").ok());
  EXPECT_TRUE(lspx::Grant(db_, "Clerk", Direction::kUpload, "*").ok());
  EXPECT_FALSE(lspx::Grant(db_, "Clerk", Direction::kDownload, "orders_idx").ok());
  EXPECT_TRUE(
      lspx::Grant(db_, "auditor", Direction::kUpload, "later", lspx::MissingTable::kAllow)
          .ok());
  // The names are kept as they were typed in the grant, not as the table was created: ORDERS,
  // although the table is orders.
  EXPECT_EQ(List(),
            "auditor: upload later\nClerk: download ORDERS download Recent upload *\n");
}

TEST_F(GrantsTest, RevokingAndRemoving) {
  // "*" is stored beside the grants on single tables and does not replace them, which is why a and
  // b are still listed after it.
  for (const char* table : {"a", "b", "*"}) {
    ASSERT_TRUE(lspx::Grant(db_, "Clerk", Direction::kDownload, table).ok());
  }
  ASSERT_TRUE(lspx::Grant(db_, "Clerk", Direction::kUpload, "a").ok());
  ASSERT_TRUE(lspx::Grant(db_, "auditor", Direction::kDownload, "a").ok());
  ASSERT_TRUE(lspx::Revoke(db_, "CLERK", Direction::kUpload, "A").ok());
  EXPECT_EQ(List(), "auditor: download a\nClerk: download * download a download b\n");
  // "*" takes back every grant of its way.
  ASSERT_TRUE(lspx::Revoke(db_, "clerk", Direction::kDownload, "*").ok());
  EXPECT_EQ(List(), "auditor: download a\nClerk:\n");
  ASSERT_TRUE(lspx::Grant(db_, "Clerk", Direction::kUpload, "b").ok());
  // A profile goes with its grants: one added again under its name starts with none.
  ASSERT_TRUE(lspx::RemoveProfile(db_, "CLERK").ok());
  // The name comes back in a different case, so grants left under the old spelling would show up
  // here if matching ignored case and the removal had missed them.
  ASSERT_TRUE(lspx::AddProfile(db_, "clerk", "pass three").ok());
  EXPECT_EQ(List(), "auditor: download a\nclerk:\n");
}

// A grant that waits for the write lock while another lspx-admin removes its profile
// must not keep the grant for a later profile of the same name.
TEST_F(GrantsTest, AGrantRacingTheRemovalOfItsProfileKeepsNothing) {
  // Three connections are needed because SQLite's locks belong to a connection: holder blocks the
  // write, db_ waits for it, and remover changes the profile in between.
  sqlite3* holder = nullptr;
  sqlite3* remover = nullptr;
  ASSERT_EQ(sqlite3_open(dir_.File("system.db").c_str(), &holder), SQLITE_OK);
  ASSERT_EQ(sqlite3_open(dir_.File("system.db").c_str(), &remover), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(holder, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr),
            SQLITE_OK);
  // When the grant first finds the system locked, the lock goes and the profile is
  // removed; then the grant goes on.
  struct Race {
    sqlite3* holder;
    sqlite3* remover;
    bool removed = false;
  } race{holder, remover};
  // SQLite calls this handler when db_ meets a lock, which gives the test a fixed point inside
  // Grant without threads or sleeps. A lambda passed as a C callback cannot capture, so the state
  // travels through the context pointer.
  sqlite3_busy_handler(
      db_,
      [](void* context, int) {
        Race* staged = static_cast<Race*>(context);
        // The removal is staged once; later calls just ask for another try.
        if (!staged->removed) {
          staged->removed = true;
          // The lock has to be released first, since the remover needs to write as well and would
          // otherwise find the system locked.
          sqlite3_exec(staged->holder, "COMMIT", nullptr, nullptr, nullptr);
          EXPECT_TRUE(lspx::RemoveProfile(staged->remover, "clerk").ok());
        }
        // A nonzero result makes SQLite try again; zero would end the wait and the grant would
        // fail as busy instead.
        return 1;
      },
      &race);
  Status status = lspx::Grant(db_, "Clerk", Direction::kDownload, "orders");
  // Without this a grant that never met the lock could go unnoticed, and the race would not have
  // been tested.
  EXPECT_TRUE(race.removed);
  EXPECT_EQ(
      status.message(),
      "There is no profile Clerk; nothing was changed. Add it with lspx-admin add.");
  sqlite3_close(holder);
  sqlite3_close(remover);
  // Adding the name again would bring a leftover grant to light, as the listing shows rows by
  // profile name.
  ASSERT_TRUE(lspx::AddProfile(db_, "CLERK", "pass three").ok());
  EXPECT_EQ(List(), "auditor:\nCLERK:\n");
}

// Grants that a profile's name was left with, as such a race left them before, are
// not a new profile's.
TEST_F(GrantsTest, AnAddedProfileStartsWithNoGrantsWhateverIsLeft) {
  // Former has no profile yet, and its rows differ in case, so both must go when FORMER is added.
  // The auditor row belongs to a profile that exists and must stay.
  ASSERT_EQ(sqlite3_exec(db_,
                         "INSERT INTO lspx_grants VALUES ('Former', 'download', '*'), "
                         "('former', 'upload', 'orders'), ('auditor', 'download', 'a')",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  ASSERT_TRUE(lspx::AddProfile(db_, "FORMER", "pass three").ok());
  lspx::Grants grants;
  ASSERT_TRUE(lspx::LoadGrants(db_, "Former", &grants).ok());
  EXPECT_TRUE(grants.download.empty() && grants.upload.empty());
  EXPECT_EQ(List(), "auditor: download a\nClerk:\nFORMER:\n");
  // A profile that exists keeps its grants when adding it again is refused.
  ASSERT_FALSE(lspx::AddProfile(db_, "AUDITOR", "pass four").ok());
  // The refused call must not clear auditor's grants, so the clearing may not take effect unless
  // the profile is really added.
  EXPECT_EQ(List(), "auditor: download a\nClerk:\nFORMER:\n");
}

// A missing grant table reads as no grants rather than as an error, both for one profile and in
// the listing. The first Grant afterwards succeeds, so it makes the table when there is none.
TEST_F(GrantsTest, ASystemMadeBeforeGrantsHasNoneUntilGranted) {
  ASSERT_EQ(sqlite3_exec(db_, "DROP TABLE lspx_grants", nullptr, nullptr, nullptr),
            SQLITE_OK);
  lspx::Grants grants;
  ASSERT_TRUE(lspx::LoadGrants(db_, "Clerk", &grants).ok());
  EXPECT_TRUE(grants.download.empty() && grants.upload.empty());
  EXPECT_EQ(List(), "auditor:\nClerk:\n");
  ASSERT_TRUE(lspx::Grant(db_, "Clerk", Direction::kDownload, "t").ok());
  EXPECT_EQ(List(), "auditor:\nClerk: download t\n");
}

TEST_F(GrantsTest, RowsEditedByHandReadAsWhatTheyGrant) {
  // A grant table made by hand, without the checks lspx-admin's has, and a profile
  // row whose name is NULL (a text primary key lets SQLite hold one).
  ASSERT_EQ(sqlite3_exec(db_,
                         "DROP TABLE lspx_grants;"
                         "CREATE TABLE lspx_grants (profile, way, table_name);"
                         "INSERT INTO lspx_grants VALUES ('Clerk', 'download', 'a'),"
                         " ('Clerk', NULL, 'b'), ('Clerk', 'Upload', 'c'),"
                         " ('Clerk', 'upload', NULL), ('Clerk', 'anything', 't');"
                         "INSERT INTO lspx_profiles VALUES (NULL, 'x');",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  lspx::Grants grants;
  ASSERT_TRUE(lspx::LoadGrants(db_, "Clerk", &grants).ok());
  // Ways are compared exactly, so 'Upload' with a capital grants nothing, and neither does a NULL
  // way or a NULL table. Of the five rows just the first takes effect.
  EXPECT_EQ(grants.download, std::set<std::string>{"a"});
  EXPECT_TRUE(grants.upload.empty());
  // The listing shows more than takes effect: unknown ways appear as they stand, and a NULL table
  // or profile name appears as empty text. The row whose way is NULL is left out. Ways sort by
  // byte, so Upload comes before anything.
  EXPECT_EQ(List(), ":\nauditor:\nClerk: Upload c anything t download a upload \n");
}

}  // namespace
