// The files SQLite makes beside a system's file while it writes keep the file's own
// mode, whatever the umask: a private system has a private journal, WAL and index.
#include "engine/platform/sqlite_files.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <string>

#include "temp_dir.h"

namespace {

// The permission bits of `path`, -1 when it is not there.
int ModeOf(const std::string& path) {
  struct stat status;
  if (stat(path.c_str(), &status) != 0) return -1;
  return static_cast<int>(status.st_mode & 07777);
}

class SqliteFilesTest : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override { old_umask_ = umask(022); }
  void TearDown() override {
    sqlite3_close(db_);
    umask(old_umask_);
  }

  // A system file of `mode` with a table, open through the seam's VFS.
  void Open(int mode) {
    std::string path = dir_.Write("system.db", "");
    ASSERT_EQ(chmod(path.c_str(), static_cast<mode_t>(mode)), 0);
    ASSERT_EQ(sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE,
                              lspx::SqliteFileSystem()),
              SQLITE_OK);
    Exec("CREATE TABLE t(v TEXT)");
  }
  void Exec(const char* sql) {
    ASSERT_EQ(sqlite3_exec(db_, sql, nullptr, nullptr, nullptr), SQLITE_OK)
        << sqlite3_errmsg(db_);
  }

  TempDir dir_;
  sqlite3* db_ = nullptr;
  mode_t old_umask_ = 0;
};

TEST_P(SqliteFilesTest, TheJournalHasTheSystemFilesMode) {
  Open(GetParam());
  Exec("BEGIN; INSERT INTO t VALUES ('row')");
  EXPECT_EQ(ModeOf(dir_.File("system.db-journal")), GetParam());
  Exec("COMMIT");
  EXPECT_EQ(ModeOf(dir_.File("system.db-journal")), -1);
}

TEST_P(SqliteFilesTest, TheWalAndItsIndexHaveTheSystemFilesMode) {
  Open(GetParam());
  Exec("PRAGMA journal_mode = WAL; INSERT INTO t VALUES ('row')");
  EXPECT_EQ(ModeOf(dir_.File("system.db-wal")), GetParam());
  EXPECT_EQ(ModeOf(dir_.File("system.db-shm")), GetParam());
}

// Private as lspx-admin makes it; one its group may read too.
INSTANTIATE_TEST_SUITE_P(Modes, SqliteFilesTest, ::testing::Values(0600, 0640));

}  // namespace
