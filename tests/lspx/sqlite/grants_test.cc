#include "engine/sqlite/grants.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "engine/sqlite/profiles.h"
#include "temp_dir.h"

namespace {

using lspx::Status;
using lspx::Way;

class GrantsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(sqlite3_open(dir_.File("system.db").c_str(), &db_), SQLITE_OK);
    ASSERT_TRUE(lspx::CreateProfileTable(db_).ok());
    ASSERT_TRUE(lspx::AddProfile(db_, "Clerk", "pass one").ok());
    ASSERT_TRUE(lspx::AddProfile(db_, "auditor", "pass two").ok());
  }
  void TearDown() override { sqlite3_close(db_); }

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

TEST_F(GrantsTest, ANewProfileHasNoneAndGrantsCompareWithoutCase) {
  lspx::Grants grants;
  ASSERT_TRUE(lspx::LoadGrants(db_, "CLERK", &grants).ok());
  EXPECT_FALSE(grants.Allows(Way::kDownload, "orders"));
  ASSERT_TRUE(lspx::Grant(db_, "CLERK", Way::kDownload, "Orders").ok());
  ASSERT_TRUE(lspx::Grant(db_, "clerk", Way::kDownload, "ORDERS").ok());  // held already
  ASSERT_TRUE(lspx::Grant(db_, "clerk", Way::kUpload, "*").ok());
  ASSERT_TRUE(lspx::LoadGrants(db_, "cLeRk", &grants).ok());
  EXPECT_TRUE(grants.Allows(Way::kDownload, "orders"));
  EXPECT_FALSE(grants.Allows(Way::kDownload, "customers"));
  EXPECT_TRUE(grants.Allows(Way::kUpload, "customers"));
  EXPECT_EQ(List(), "auditor:\nClerk: download Orders upload *\n");
}

TEST_F(GrantsTest, RefusalsChangeNothing) {
  ASSERT_TRUE(lspx::Grant(db_, "Clerk", Way::kDownload, "*").ok());
  ASSERT_TRUE(lspx::Grant(db_, "Clerk", Way::kUpload, "orders").ok());
  struct Case {
    Status status;
    std::string message;
  } cases[] = {
      {lspx::Grant(db_, "Nobody", Way::kDownload, "orders"),
       "There is no profile Nobody; nothing was changed. Add it with lspx-admin add."},
      {lspx::Grant(db_, "Clerk", Way::kDownload, "LSPX_PROFILES"),
       "Table LSPX_PROFILES cannot be granted: no transfer reaches the profile and grant "
       "tables or SQLite's own; nothing was changed."},
      {lspx::Grant(db_, "Clerk", Way::kUpload, "sqlite_master"),
       "Table sqlite_master cannot be granted: no transfer reaches the profile and grant "
       "tables or SQLite's own; nothing was changed."},
      {lspx::Revoke(db_, "Clerk", Way::kDownload, "orders"),
       "Profile Clerk may download every table (*), not table orders alone; nothing was "
       "changed. Revoke * and grant the tables it keeps."},
      {lspx::Revoke(db_, "Clerk", Way::kUpload, "customers"),
       "Profile Clerk has no upload grant on table customers; nothing was changed."},
      {lspx::Revoke(db_, "auditor", Way::kUpload, "*"),
       "Profile auditor has no upload grant; nothing was changed."},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(c.status.ok());
    EXPECT_EQ(c.status.message(), c.message);
  }
  EXPECT_EQ(List(), "auditor:\nClerk: download * upload orders\n");
}

TEST_F(GrantsTest, RevokingAndRemoving) {
  for (const char* table : {"a", "b", "*"}) {
    ASSERT_TRUE(lspx::Grant(db_, "Clerk", Way::kDownload, table).ok());
  }
  ASSERT_TRUE(lspx::Grant(db_, "Clerk", Way::kUpload, "a").ok());
  ASSERT_TRUE(lspx::Grant(db_, "auditor", Way::kDownload, "a").ok());
  ASSERT_TRUE(lspx::Revoke(db_, "CLERK", Way::kUpload, "A").ok());
  EXPECT_EQ(List(), "auditor: download a\nClerk: download * download a download b\n");
  // "*" takes back every grant of its way.
  ASSERT_TRUE(lspx::Revoke(db_, "clerk", Way::kDownload, "*").ok());
  EXPECT_EQ(List(), "auditor: download a\nClerk:\n");
  ASSERT_TRUE(lspx::Grant(db_, "Clerk", Way::kUpload, "b").ok());
  // A profile goes with its grants: one added again under its name starts with none.
  ASSERT_TRUE(lspx::RemoveProfile(db_, "CLERK").ok());
  ASSERT_TRUE(lspx::AddProfile(db_, "clerk", "pass three").ok());
  EXPECT_EQ(List(), "auditor: download a\nclerk:\n");
}

TEST_F(GrantsTest, ASystemMadeBeforeGrantsHasNoneUntilGranted) {
  ASSERT_EQ(sqlite3_exec(db_, "DROP TABLE lspx_grants", nullptr, nullptr, nullptr),
            SQLITE_OK);
  lspx::Grants grants;
  ASSERT_TRUE(lspx::LoadGrants(db_, "Clerk", &grants).ok());
  EXPECT_TRUE(grants.download.empty() && grants.upload.empty());
  EXPECT_EQ(List(), "auditor:\nClerk:\n");
  ASSERT_TRUE(lspx::Grant(db_, "Clerk", Way::kDownload, "t").ok());
  EXPECT_EQ(List(), "auditor:\nClerk: download t\n");
}

}  // namespace
