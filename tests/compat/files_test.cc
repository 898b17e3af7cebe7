/*
 * Checks opening, closing and searching for files against real directories. The fixture makes a
 * temporary directory current, so relative names resolve inside it, and puts the old directory and
 * PATH back afterwards. Searches run in this process through Search, except for the test of the
 * executable's folder, which starts a copy of the probe program and reads its output. Failures are
 * checked by return value and then by GetLastError, before other calls can change it.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "compat.h"

namespace {

// A directory of the test's own, made the current directory while the test runs.
class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/trnbatch-files-XXXXXX";
    char* made = mkdtemp(name);
    // The expected paths are built from directory_, so links are resolved here in case /tmp is
    // itself a link. realpath allocates its result when given a null buffer, hence the free.
    char* real = realpath(made, nullptr);
    directory_ = real;
    std::free(real);
    char saved[4096];
    saved_cwd_ = getcwd(saved, sizeof saved);
    ASSERT_EQ(chdir(directory_.c_str()), 0);
    const char* path = std::getenv("PATH");
    saved_path_ = path ? path : "";
  }
  // Leaves the directory before deleting it. The working directory and PATH belong to the whole
  // process, so later tests would otherwise inherit them.
  void TearDown() override {
    setenv("PATH", saved_path_.c_str(), 1);
    ASSERT_EQ(chdir(saved_cwd_.c_str()), 0);
    std::string command = "rm -rf '" + directory_ + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
  }
  void Touch(const std::string& name) { std::ofstream(name) << "data"; }

  HANDLE Open(const char* name) {
    return CreateFileA(name, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
  }
  // The search as the program makes it; "" when it fails, the last error then set.
  std::string Search(const char* name, DWORD* result = nullptr) {
    char buffer[MAX_PATH + 1] = {};
    LPSTR file_part = nullptr;
    DWORD length = SearchPathA(nullptr, name, nullptr, MAX_PATH, buffer, &file_part);
    if (result != nullptr) *result = length;
    // 0 means failure, and a value above the size passed in is the size needed, in which case the
    // buffer holds no path.
    if (length == 0 || length > MAX_PATH) return "";
    EXPECT_EQ(std::string(buffer).size(), length);
    return buffer;
  }

  std::string directory_;
  std::string saved_cwd_;
  std::string saved_path_;
};

TEST_F(FilesTest, OpenOfAnExistingFileGivesAHandleToClose) {
  Touch("request.dtf");
  HANDLE handle = Open("request.dtf");
  ASSERT_NE(handle, INVALID_HANDLE_VALUE);
  EXPECT_EQ(CloseHandle(handle), TRUE);
}

TEST_F(FilesTest, OpenCreatesNothing) {
  // 1, 2, 4 and 5 are Windows' dispositions that create or truncate; 0 is none.
  for (DWORD disposition : {0u, 1u, 2u, 4u, 5u}) {
    // Cleared in each round, so that the code left by the previous disposition cannot satisfy the
    // check below.
    SetLastError(0);
    EXPECT_EQ(CreateFileA("new.dtf", GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                          disposition, FILE_ATTRIBUTE_NORMAL, nullptr),
              INVALID_HANDLE_VALUE)
        << disposition;
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER) << disposition;
    EXPECT_NE(access("new.dtf", F_OK), 0) << disposition;
  }
}

TEST_F(FilesTest, OpenFailuresSetThePlatformsCodes) {
  ASSERT_EQ(mkdir("folder", 0755), 0);
  struct Case {
    const char* name;
    DWORD code;
  } cases[] = {
      {"missing.dtf", ERROR_FILE_NOT_FOUND},
      {"no-such-dir/missing.dtf", ERROR_PATH_NOT_FOUND},
      {"folder", ERROR_ACCESS_DENIED},
  };
  for (const Case& c : cases) {
    SetLastError(0);
    EXPECT_EQ(Open(c.name), INVALID_HANDLE_VALUE) << c.name;
    EXPECT_EQ(GetLastError(), c.code) << c.name;
  }
}

TEST_F(FilesTest, CloseOfAnInvalidHandleFails) {
  EXPECT_EQ(CloseHandle(INVALID_HANDLE_VALUE), FALSE);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

// "." parts, doubled slashes and ".." are folded out of the result. The "../" case leaves the
// directory and comes back by its own last component, so it must give the same path as the plain
// name.
TEST_F(FilesTest, SearchGivesTheFullNormalisedPath) {
  ASSERT_EQ(mkdir("sub", 0755), 0);
  Touch("request.dtf");
  Touch("sub/inner.dtf");
  struct Case {
    std::string name;
    std::string found;
  } cases[] = {
      {"request.dtf", directory_ + "/request.dtf"},
      {"./request.dtf", directory_ + "/request.dtf"},
      {"sub/inner.dtf", directory_ + "/sub/inner.dtf"},
      {"sub/../request.dtf", directory_ + "/request.dtf"},
      {"./sub//./inner.dtf", directory_ + "/sub/inner.dtf"},
      {"../" + directory_.substr(directory_.rfind('/') + 1) + "/request.dtf",
       directory_ + "/request.dtf"},
      {directory_ + "/sub/../request.dtf", directory_ + "/request.dtf"},
  };
  for (const Case& c : cases) EXPECT_EQ(Search(c.name.c_str()), c.found) << c.name;
}

// tool.dtf is in both PATH folders and the earlier one wins, after the folder that does not exist
// is passed over. both.dtf is also in the current directory, which comes before PATH.
TEST_F(FilesTest, SearchLooksAlongPathAfterTheCurrentDirectory) {
  ASSERT_EQ(mkdir("first", 0755), 0);
  ASSERT_EQ(mkdir("second", 0755), 0);
  Touch("second/tool.dtf");
  Touch("first/tool.dtf");
  Touch("both.dtf");
  Touch("second/both.dtf");
  std::string path = "/nonexistent:" + directory_ + "/first:" + directory_ + "/second";
  setenv("PATH", path.c_str(), 1);
  EXPECT_EQ(Search("tool.dtf"), directory_ + "/first/tool.dtf");
  EXPECT_EQ(Search("both.dtf"), directory_ + "/both.dtf");
}

// The executable's folder is searched first, as on Windows: a copy of a program
// that searches runs from bin/ of the test's directory, the current directory.
TEST_F(FilesTest, SearchLooksInTheExecutablesFolderFirst) {
  // The order matters: bin has to exist before bin/sub can be made.
  for (const char* folder : {"bin", "bin/sub", "sub", "onpath"}) {
    ASSERT_EQ(mkdir(folder, 0755), 0) << folder;
  }
  std::string probe = directory_ + "/bin/search_path_probe";
  std::filesystem::copy_file(SEARCH_PATH_PROBE, probe);
  ASSERT_EQ(chmod(probe.c_str(), 0755), 0);
  for (const char* name : {"bin/both.dtf", "both.dtf", "bin/beside.dtf",
                           "bin/sub/inner.dtf", "sub/inner.dtf", "bin/pathtoo.dtf",
                           "onpath/pathtoo.dtf", "here.dtf", "onpath/onpath.dtf"}) {
    Touch(name);
  }
  std::string path = directory_ + "/onpath:/usr/bin:/bin";
  // The probe inherits PATH and the current directory from this process, so both must be in place
  // before popen.
  setenv("PATH", path.c_str(), 1);
  struct Case {
    const char* name;
    std::string found;
  } cases[] = {
      {"both.dtf", directory_ + "/bin/both.dtf"},  // before the current directory's
      {"beside.dtf", directory_ + "/bin/beside.dtf"},
      {"sub/inner.dtf", directory_ + "/bin/sub/inner.dtf"},
      {"pathtoo.dtf", directory_ + "/bin/pathtoo.dtf"},  // before PATH's
      {"here.dtf", directory_ + "/here.dtf"},
      {"onpath.dtf", directory_ + "/onpath/onpath.dtf"},
      {"./both.dtf", directory_ + "/both.dtf"},  // the current directory only
      {"missing.dtf", "error " + std::to_string(ERROR_FILE_NOT_FOUND)},
  };
  // One run handles all the names. The probe prints one line per argument in order, so line i
  // belongs to cases[i].
  std::string command = "'" + probe + "'";
  for (const Case& c : cases) command += std::string(" '") + c.name + "'";
  FILE* output = popen(command.c_str(), "r");
  ASSERT_NE(output, nullptr);
  std::vector<std::string> lines;
  char line[4096];
  while (std::fgets(line, sizeof line, output) != nullptr) {
    std::string text = line;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    lines.push_back(text);
  }
  ASSERT_EQ(pclose(output), 0);
  // Must hold before the loop, which indexes cases by the number of lines read.
  ASSERT_EQ(lines.size(), std::size(cases));
  for (size_t i = 0; i < lines.size(); ++i)
    EXPECT_EQ(lines[i], cases[i].found) << cases[i].name;
}

// Unlike opening, a search reports FILE_NOT_FOUND even when the directory in the name is missing.
// The long name has 300 + 4 = 304 characters and gets a code of its own.
TEST_F(FilesTest, SearchFailuresSetThePlatformsCodes) {
  struct Case {
    std::string name;
    DWORD code;
  } cases[] = {
      {"missing.dtf", ERROR_FILE_NOT_FOUND},
      {"./missing.dtf", ERROR_FILE_NOT_FOUND},
      {"/nonexistent-directory/missing.dtf", ERROR_FILE_NOT_FOUND},
      {"no-such-dir/missing.dtf", ERROR_FILE_NOT_FOUND},
      {directory_ + "/missing.dtf", ERROR_FILE_NOT_FOUND},
      {std::string(300, 'n') + ".dtf", ERROR_FILENAME_EXCED_RANGE},
  };
  for (const Case& c : cases) {
    DWORD length;
    EXPECT_EQ(Search(c.name.c_str(), &length), "") << c.name;
    EXPECT_EQ(length, 0u) << c.name;
    EXPECT_EQ(GetLastError(), c.code) << c.name;
  }
}

TEST_F(FilesTest, SearchWithTooSmallABufferGivesTheSizeNeededAndWritesNothing) {
  // The name grows to 351 characters: "d", ten parts of 29 and two of 30. That alone is more than
  // MAX_PATH.
  std::string deep = "d";
  for (int i = 0; i < 12; ++i) deep += "/directory-with-a-long-name-" + std::to_string(i);
  ASSERT_EQ(std::system(("mkdir -p " + deep).c_str()), 0);
  std::string name = deep + "/request.dtf";
  Touch(name);
  std::string full = directory_ + "/" + name;
  ASSERT_GT(full.size(), MAX_PATH);

  char buffer[MAX_PATH + 1];
  std::fill(buffer, buffer + sizeof buffer, 'x');
  DWORD needed = SearchPathA(nullptr, name.c_str(), nullptr, MAX_PATH, buffer, nullptr);
  // The size needed counts the terminator, whereas the length returned on success below does not.
  EXPECT_EQ(needed, full.size() + 1);
  EXPECT_EQ(buffer[0], 'x');

  std::string large(needed, '\0');
  EXPECT_EQ(SearchPathA(nullptr, name.c_str(), nullptr, needed, &large[0], nullptr),
            full.size());
  // large is one character longer than the path because it holds the terminator, so the comparison
  // goes through c_str().
  EXPECT_EQ(large.c_str(), full);
}

}  // namespace
