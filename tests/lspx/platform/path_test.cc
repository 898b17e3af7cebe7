// File names on POSIX: '/' alone separates, '/' alone makes a name stand alone.
#include "engine/platform/path.h"

#include <gtest/gtest.h>

namespace {

TEST(PosixPath, FolderAndFileNameOfARequest) {
  struct Case {
    std::string path, folder;
    size_t name;
  } cases[] = {
      // A backslash or a drive's colon is a character of the name here.
      {"t.dtf", ".", 0},  {"dir/t.dtf", "dir", 4}, {"/tmp/x/t.dtf", "/tmp/x", 7},
      {"/t.dtf", "/", 1}, {"dir\\t.dtf", ".", 0},  {"C:t.dtf", ".", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(lspx::FolderOf(c.path), c.folder) << c.path;
    EXPECT_EQ(lspx::FileNameStart(c.path), c.name) << c.path;
  }
}

TEST(PosixPath, ANameBesideTheRequestsFolder) {
  struct Case {
    std::string folder, name, beside;
  } cases[] = {
      {"/tmp/x", "system.db", "/tmp/x/system.db"},
      {".", "system.db", "./system.db"},
      {"/tmp/x", "/srv/system.db", "/srv/system.db"},
      {"/tmp/x", "", ""},
      {"/tmp/x", "C:\\system.db", "/tmp/x/C:\\system.db"},
      {"/tmp/x", "\\system.db", "/tmp/x/\\system.db"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(lspx::Beside(c.folder, c.name), c.beside) << c.name;
    EXPECT_EQ(lspx::StandsAlone(c.name), !c.name.empty() && c.name[0] == '/') << c.name;
  }
}

}  // namespace
