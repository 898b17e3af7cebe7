/*
 * Builds a small folder of symbolic links, hard links and missing names, then checks which pairs
 * of paths TakesThePlaceOf counts as one file and where FollowLinks stops. The links are real
 * ones, so the answers rest on how the system resolves them.
 */
#include "engine/platform/same_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "temp_dir.h"

namespace {

// A download target takes the place of a system's file by any name or link that
// leads to it, and by its name alone while it does not exist (a journal between
// uploads).
TEST(TakesThePlaceOf, AFileByAnyNameAndAMissingOneByItsPlace) {
  TempDir dir;
  dir.Write("system.db", "data");
  ASSERT_EQ(mkdir(dir.File("sub").c_str(), 0755), 0);
  ASSERT_EQ(symlink("system.db", dir.File("link").c_str()), 0);
  // A hard link has no target to follow: only the identity of the file itself can show that the
  // two names are one.
  ASSERT_EQ(link(dir.File("system.db").c_str(), dir.File("hard").c_str()), 0);
  // The journal is never created, so this link dangles and the match has to come from the name it
  // leads to.
  ASSERT_EQ(symlink("system.db-journal", dir.File("to-journal").c_str()), 0);
  // A relative target counts from the folder that holds the link, so this one leads out of sub to
  // system.db-wal beside it.
  ASSERT_EQ(symlink("../system.db-wal", dir.File("sub/up-to-wal").c_str()), 0);
  ASSERT_EQ(symlink("link", dir.File("chain").c_str()), 0);
  dir.Write("other.csv", "x");
  struct Case {
    std::string target, file;
    bool takes;
  } cases[] = {
      {dir.File("system.db"), dir.File("system.db"), true},
      {dir.File("link"), dir.File("system.db"), true},
      {dir.File("chain"), dir.File("system.db"), true},
      {dir.File("hard"), dir.File("system.db"), true},
      {dir.File("sub/../system.db"), dir.File("system.db"), true},
      {dir.File("system.db-journal"), dir.File("system.db-journal"), true},
      {dir.File("sub/../system.db-journal"), dir.File("system.db-journal"), true},
      {dir.File("to-journal"), dir.File("system.db-journal"), true},
      {dir.File("sub/up-to-wal"), dir.File("system.db-wal"), true},
      {dir.File("sub/system.db-journal"), dir.File("system.db-journal"), false},
      {dir.File("other.csv"), dir.File("system.db"), false},
      {dir.File("system.db-wal"), dir.File("system.db-journal"), false},
      {dir.File("system.db"), dir.File("system.db-journal"), false},
  };
  // For missing files the folder counts as well as the last name: sub/../system.db-journal matches
  // system.db-journal, while sub/system.db-journal does not.
  for (const Case& c : cases) {
    EXPECT_EQ(lspx::TakesThePlaceOf(c.target, c.file), c.takes)
        << c.target << " and " << c.file;
  }
}

TEST(FollowLinks, EndsAtTheFirstNameThatIsNoLink) {
  TempDir dir;
  dir.Write("file", "x");
  ASSERT_EQ(symlink("file", dir.File("to-file").c_str()), 0);
  ASSERT_EQ(symlink(dir.File("missing").c_str(), dir.File("dangling").c_str()), 0);
  ASSERT_EQ(symlink("loop", dir.File("loop").c_str()), 0);
  std::string end;
  EXPECT_EQ(lspx::FollowLinks(dir.File("to-file"), &end), 0);
  EXPECT_EQ(end, dir.File("file"));
  // A link to a missing file is no error: the result is 0 and the missing name, just as for a
  // plain new name.
  EXPECT_EQ(lspx::FollowLinks(dir.File("dangling"), &end), 0);
  EXPECT_EQ(end, dir.File("missing"));
  EXPECT_EQ(lspx::FollowLinks(dir.File("new"), &end), 0);
  EXPECT_EQ(end, dir.File("new"));
  // The link names itself, so following it never reaches an end; the error number is returned
  // instead of 0.
  EXPECT_EQ(lspx::FollowLinks(dir.File("loop"), &end), ELOOP);
}

}  // namespace
