// The files SQLite makes beside a system's file while it writes get the file's own
// DACL: a private system has a private journal, WAL and index, from the start.
#include "engine/platform/sqlite_files.h"

#include <aclapi.h>
#include <gtest/gtest.h>
#include <sddl.h>
#include <sqlite3.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/platform/file_access.h"
#include "windows_dir.h"

namespace {

// Whom a file's DACL allows, as sorted SID strings; "(none)" when it has none.
struct Dacl {
  bool is_protected = false;
  std::vector<std::string> allowed;
};

Dacl DaclOf(const std::string& path) {
  Dacl dacl;
  PACL acl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetNamedSecurityInfoW(Wide(path).c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                            nullptr, nullptr, &acl, nullptr,
                            &descriptor) != ERROR_SUCCESS) {
    dacl.allowed.push_back("(none)");
    return dacl;
  }
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  GetSecurityDescriptorControl(descriptor, &control, &revision);
  dacl.is_protected = (control & SE_DACL_PROTECTED) != 0;
  if (acl == nullptr) dacl.allowed.push_back("(none)");
  for (DWORD i = 0; acl != nullptr && i < acl->AceCount; ++i) {
    void* entry = nullptr;
    if (!GetAce(acl, i, &entry)) continue;
    if (static_cast<ACE_HEADER*>(entry)->AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
    LPSTR text = nullptr;
    if (!ConvertSidToStringSidA(&static_cast<ACCESS_ALLOWED_ACE*>(entry)->SidStart,
                                &text))
      continue;
    dacl.allowed.push_back(text);
    LocalFree(text);
  }
  LocalFree(descriptor);
  std::sort(dacl.allowed.begin(), dacl.allowed.end());
  return dacl;
}

// Everyone, Users, Authenticated Users.
bool AllowsOthers(const Dacl& dacl) {
  for (const std::string& sid : dacl.allowed)
    if (sid == "S-1-1-0" || sid == "S-1-5-32-545" || sid == "S-1-5-11" || sid == "(none)")
      return true;
  return false;
}

class WindowsSqliteFiles : public ::testing::Test {
 protected:
  void TearDown() override {
    sqlite3_close(db_);
    sqlite3_close(other_);
  }

  std::string MakePrivate(const std::string& name) {
    bool exists = false;
    lspx::SystemError made = lspx::CreatePrivateFile(dir_.File(name), &exists);
    EXPECT_FALSE(made.failed()) << made.words();
    return dir_.File(name);
  }
  // `path` open through the seam's VFS with a table, in *db.
  void Open(const std::string& path, sqlite3** db) {
    ASSERT_EQ(sqlite3_open_v2(path.c_str(), db, SQLITE_OPEN_READWRITE,
                              lspx::SqliteFileSystem()),
              SQLITE_OK);
    Exec(*db, "CREATE TABLE t(v TEXT)");
  }
  void Exec(sqlite3* db, const std::string& sql) {
    ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
        << sqlite3_errmsg(db);
  }
  // That the side file `name` has the system file's DACL, and no one else may read it
  // when the system is private.
  void ExpectLikeSystem(const std::string& name, bool is_private) {
    SCOPED_TRACE(name);
    Dacl system = DaclOf(dir_.File("system.db")), side = DaclOf(dir_.File(name));
    ASSERT_FALSE(side.allowed.empty());
    EXPECT_EQ(side.allowed, system.allowed);
    EXPECT_EQ(side.is_protected, system.is_protected);
    EXPECT_EQ(lspx::OthersMayRead(dir_.File(name)), !is_private);
    EXPECT_TRUE(!is_private || !AllowsOthers(side));
  }

  WindowsDir dir_;
  sqlite3* db_ = nullptr;
  sqlite3* other_ = nullptr;
};

TEST_F(WindowsSqliteFiles, APrivateSystemsJournalIsPrivateWhileItIsThere) {
  Open(MakePrivate("system.db"), &db_);
  Exec(db_, "BEGIN; INSERT INTO t VALUES ('row')");
  ASSERT_EQ(dir_.Names(), (std::vector<std::string>{"system.db", "system.db-journal"}));
  ExpectLikeSystem("system.db-journal", true);
  Exec(db_, "COMMIT");
  EXPECT_EQ(dir_.Names(), std::vector<std::string>{"system.db"});
}

TEST_F(WindowsSqliteFiles, AJournalIsNoMorePrivateThanItsSystem) {
  // Others may read this one: so may they its journal, as they may on Linux.
  Open(dir_.Write("system.db", ""), &db_);
  ASSERT_TRUE(lspx::OthersMayRead(dir_.File("system.db")));
  Exec(db_, "BEGIN; INSERT INTO t VALUES ('row')");
  ExpectLikeSystem("system.db-journal", false);
  Exec(db_, "COMMIT");
}

TEST_F(WindowsSqliteFiles, APrivateSystemsWalAndIndexArePrivate) {
  Open(MakePrivate("system.db"), &db_);
  Exec(db_, "PRAGMA journal_mode = WAL; INSERT INTO t VALUES ('row')");
  ASSERT_EQ(dir_.Names(),
            (std::vector<std::string>{"system.db", "system.db-shm", "system.db-wal"}));
  ExpectLikeSystem("system.db-wal", true);
  ExpectLikeSystem("system.db-shm", true);
  Exec(db_, "INSERT INTO t VALUES ('another')");
  sqlite3_close(db_);
  db_ = nullptr;
  // The last connection's close writes the WAL back and removes both.
  EXPECT_EQ(dir_.Names(), std::vector<std::string>{"system.db"});
}

TEST_F(WindowsSqliteFiles, ATransactionOverTwoSystemsCommitsThroughASuperJournal) {
  Open(MakePrivate("system.db"), &db_);
  Open(MakePrivate("other.db"), &other_);
  sqlite3_close(other_);
  other_ = nullptr;
  Exec(db_, "ATTACH '" + dir_.File("other.db") + "' AS other");
  Exec(db_,
       "BEGIN; INSERT INTO t VALUES ('row'); INSERT INTO other.t VALUES ('row'); "
       "COMMIT");
  EXPECT_EQ(dir_.Names(), (std::vector<std::string>{"other.db", "system.db"}));
  sqlite3_stmt* count = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db_,
                               "SELECT (SELECT count(*) FROM t) + "
                               "(SELECT count(*) FROM other.t)",
                               -1, &count, nullptr),
            SQLITE_OK);
  ASSERT_EQ(sqlite3_step(count), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int(count, 0), 2);
  sqlite3_finalize(count);
}

TEST_F(WindowsSqliteFiles, AJournalThereAlreadyIsOpenedAsItIs) {
  // A journal that stays between transactions is made once, private, and reused.
  Open(MakePrivate("system.db"), &db_);
  Exec(db_, "INSERT INTO t VALUES ('kept'); PRAGMA journal_mode = PERSIST");
  Exec(db_, "BEGIN; INSERT INTO t VALUES ('undone')");
  ASSERT_EQ(dir_.Names(), (std::vector<std::string>{"system.db", "system.db-journal"}));
  Exec(db_, "COMMIT; BEGIN; INSERT INTO t VALUES ('again'); COMMIT");
  sqlite3_stmt* rows = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db_, "SELECT group_concat(v) FROM t", -1, &rows, nullptr),
            SQLITE_OK);
  ASSERT_EQ(sqlite3_step(rows), SQLITE_ROW);
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(rows, 0)),
               "kept,undone,again");
  sqlite3_finalize(rows);
  ExpectLikeSystem("system.db-journal", true);
}

}  // namespace
