// File names on Windows: '\' and '/' separate, and a drive or a leading separator
// makes a name stand alone.
#include "engine/platform/path.h"

#include <gtest/gtest.h>

namespace {

// Tables of names, with no file touched, for the functions that split a request's path and place
// another name beside it. FolderOf and FileNameStart cut the path at its last separator, or after
// the drive's colon if there is none; Beside joins a name to such a folder unless StandsAlone
// holds for it.
TEST(WindowsPath, FolderAndFileNameOfARequest) {
  struct Case {
    std::string path, folder;
    // The index where the file name begins: in "Z:\tmp\x\t.dtf" nine characters come before it.
    // The folder drops the separator in front of the name, but keeps it for a root, since "C:"
    // without it means the drive's current folder.
    size_t name;
  } cases[] = {
      {"t.dtf", ".", 0},
      {"Z:\\tmp\\x\\t.dtf", "Z:\\tmp\\x", 9},
      {"Z:/tmp/x/t.dtf", "Z:/tmp/x", 9},
      {"dir/sub\\t.dtf", "dir/sub", 8},
      {"C:\\t.dtf", "C:\\", 3},
      {"C:t.dtf", "C:", 2},
      {"\\t.dtf", "\\", 1},
      {"\\\\server\\share\\t.dtf", "\\\\server\\share", 15},
      {"\\\\?\\C:\\x\\t.dtf", "\\\\?\\C:\\x", 9},
      {"Z:\\tmp\\x.y\\t", "Z:\\tmp\\x.y", 11},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(lspx::FolderOf(c.path), c.folder) << c.path;
    EXPECT_EQ(lspx::FileNameStart(c.path), c.name) << c.path;
  }
}

TEST(WindowsPath, ANameBesideTheRequestsFolder) {
  struct Case {
    // What Beside must return. A backslash is put between the two unless the folder ends in a
    // separator or a drive's colon: "C:" gives "C:system.db", as a backslash would move the file
    // to the root. An empty name stays empty.
    std::string folder, name, beside;
    // A drive needs a letter, so "1:system.db" does not stand alone and is joined like a plain
    // name.
    bool alone;
  } cases[] = {
      {"Z:\\tmp\\x", "system.db", "Z:\\tmp\\x\\system.db", false},
      {"Z:\\tmp\\x", "sub/system.db", "Z:\\tmp\\x\\sub/system.db", false},
      {".", "system.db", ".\\system.db", false},
      {"C:\\", "system.db", "C:\\system.db", false},
      {"C:", "system.db", "C:system.db", false},
      {"Z:\\tmp\\x", "D:\\data\\system.db", "D:\\data\\system.db", true},
      {"Z:\\tmp\\x", "d:/data/system.db", "d:/data/system.db", true},
      {"Z:\\tmp\\x", "D:system.db", "D:system.db", true},
      {"Z:\\tmp\\x", "\\data\\system.db", "\\data\\system.db", true},
      {"Z:\\tmp\\x", "/data/system.db", "/data/system.db", true},
      {"Z:\\tmp\\x", "\\\\server\\share\\system.db", "\\\\server\\share\\system.db",
       true},
      {"Z:\\tmp\\x", "\\\\?\\D:\\system.db", "\\\\?\\D:\\system.db", true},
      {"Z:\\tmp\\x", "1:system.db", "Z:\\tmp\\x\\1:system.db", false},
      {"Z:\\tmp\\x", "", "", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(lspx::Beside(c.folder, c.name), c.beside) << c.name;
    EXPECT_EQ(lspx::StandsAlone(c.name), c.alone) << c.name;
  }
}

}  // namespace
