/*
 * Checks on the real file system where PrivateFolder makes its folder, with which mode, and that
 * destroying it takes the folder and its contents away. TmpdirSetTo steers Create through the
 * environment, which the whole process shares, so its scope bounds the change.
 */
#include "engine/platform/private_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

#include "temp_dir.h"

namespace {

// TMPDIR set to `folder` while it lives, then as it was.
class TmpdirSetTo {
 public:
  explicit TmpdirSetTo(const std::string& folder) {
    const char* before = std::getenv("TMPDIR");
    had_ = before != nullptr;
    // Copied, because the setenv below may invalidate the pointer getenv gave.
    if (had_) saved_ = before;
    setenv("TMPDIR", folder.c_str(), 1);
  }
  ~TmpdirSetTo() {
    if (had_) {
      setenv("TMPDIR", saved_.c_str(), 1);
    } else {
      unsetenv("TMPDIR");
    }
  }

 private:
  bool had_;
  std::string saved_;
};

// Made under TMPDIR for this user alone, and gone with what was named in it.
TEST(PrivateFolder, IsThisUsersAloneAndGoesWithItsFiles) {
  TempDir dir;
  std::unique_ptr<lspx::PrivateFolder> folder;
  lspx::SystemError error;
  {
    TmpdirSetTo tmpdir(dir.path());
    // TMPDIR is put back right after this, so the checks below use the folder with the variable no
    // longer pointing at its parent.
    error = lspx::PrivateFolder::Create(&folder);
  }
  ASSERT_FALSE(error.failed()) << error.words();
  std::string path = folder->path();
  // Searching from position 0 backwards can match only at the start, which makes this a prefix
  // test.
  EXPECT_EQ(path.rfind(dir.path() + "/lspx-", 0), 0u) << path;
  struct stat info;
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  std::string file = folder->File("book.xlsx");
  EXPECT_EQ(file, path + "/book.xlsx");
  std::ofstream(file) << "rows";
  folder.reset();
  EXPECT_NE(stat(file.c_str(), &info), 0);
  EXPECT_NE(stat(path.c_str(), &info), 0);
}

TEST(PrivateFolder, FailsWhereNoFolderCanBeMade) {
  TmpdirSetTo tmpdir("/nonexistent-lspx-folder");
  std::unique_ptr<lspx::PrivateFolder> folder;
  lspx::SystemError error = lspx::PrivateFolder::Create(&folder);
  EXPECT_TRUE(error.failed());
  EXPECT_EQ(folder, nullptr);
}

}  // namespace
