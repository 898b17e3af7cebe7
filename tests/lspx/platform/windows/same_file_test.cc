// One file by any of its names, by the volume's serial number and the file's index.
#include "engine/platform/same_file.h"

#include <gtest/gtest.h>

#include "windows_dir.h"

namespace {

// Checks when two names mean one file, with a real folder holding two files, a subfolder and,
// where possible, a hard link. Existing files are expected to match under different spellings and
// links; names with no file yet, such as a journal, must still match by folder and name, whatever
// their case.
TEST(WindowsSameFile, AFileByAnyNameAndAMissingOneByItsPlace) {
  WindowsDir dir;
  dir.Write("system.db", "data");
  dir.Write("other.csv", "x");
  CreateDirectoryW(Wide(dir.File("sub")).c_str(), nullptr);
  // Not every file system has hard links, so the outcome is kept and the checks that need one come
  // last, after the skip, which ends the test.
  bool linked = CreateHardLinkW(Wide(dir.File("hard")).c_str(),
                                Wide(dir.File("system.db")).c_str(), nullptr) != 0;
  struct Case {
    std::string target, file;
    // True if writing target would replace file. The same name inside sub is another place and
    // must give false.
    bool takes;
  } cases[] = {
      {dir.File("system.db"), dir.File("system.db"), true},
      {dir.File("SYSTEM.DB"), dir.File("system.db"), true},
      {dir.File("sub\\..\\system.db"), dir.File("system.db"), true},
      {dir.path() + "/system.db", dir.File("system.db"), true},
      {dir.File("system.db-journal"), dir.File("system.db-journal"), true},
      {dir.File("System.db-Journal"), dir.File("system.db-journal"), true},
      {dir.File("sub\\..\\system.db-journal"), dir.File("system.db-journal"), true},
      {dir.File("sub\\system.db-journal"), dir.File("system.db-journal"), false},
      {dir.File("other.csv"), dir.File("system.db"), false},
      {dir.File("system.db"), dir.File("system.db-journal"), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(lspx::TakesThePlaceOf(c.target, c.file), c.takes)
        << c.target << " and " << c.file;
  }
  if (!linked) GTEST_SKIP() << "this file system makes no hard links";
  EXPECT_TRUE(lspx::IsSameFile(dir.File("hard"), dir.File("system.db")));
  EXPECT_TRUE(lspx::TakesThePlaceOf(dir.File("hard"), dir.File("system.db")));
}

TEST(WindowsSameFile, IdsAreTheVolumesAndTheFiles) {
  WindowsDir dir;
  dir.Write("a", "1");
  dir.Write("b", "2");
  lspx::FileId a, again, b;
  ASSERT_TRUE(lspx::FileIdOf(dir.File("a"), &a));
  // Windows finds "a" by the name "A", so both lookups must yield one id.
  ASSERT_TRUE(lspx::FileIdOf(dir.File("A"), &again));
  ASSERT_TRUE(lspx::FileIdOf(dir.File("b"), &b));
  EXPECT_EQ(a, again);
  EXPECT_NE(a, b);
  // Files in the same folder lie on one volume, so only the file's part of the id may differ.
  EXPECT_EQ(a.device, b.device);
  EXPECT_FALSE(lspx::FileIdOf(dir.File("missing"), &a));
  // With no file there is no id to compare, so a missing name is not even the same file as itself,
  // unlike with TakesThePlaceOf above.
  EXPECT_FALSE(lspx::IsSameFile(dir.File("missing"), dir.File("missing")));
}

}  // namespace
