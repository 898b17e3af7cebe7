// Reading the request and PC files by their UTF-8 names, long ones too.
#include "engine/platform/input_file.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "windows_dir.h"

namespace {

// Checks that input files open by UTF-8 names and are read to their end, and what a folder, a
// missing file and a malformed name give. ReadAll opens a file and collects its bytes until a read
// yields none; it returns the text and leaves the last error in the caller's variable, so the
// tests must look at both. A failed open gives an empty text, and a failed read what was gathered
// before it.
std::string ReadAll(const std::string& path, lspx::SystemError* error) {
  std::unique_ptr<lspx::InputFile> file;
  *error = lspx::InputFile::Open(path, &file);
  if (error->failed()) return "";
  std::string text;
  char buffer[3];  // a few bytes at a time: the end is found by a read of none
  // For the 10 bytes of "[System]\r\n" the reads give 3, 3, 3, 1 and then 0, which ends the loop
  // without an error.
  for (;;) {
    size_t got = 0;
    *error = file->Read(buffer, sizeof buffer, &got);
    if (error->failed() || got == 0) break;
    text.append(buffer, got);
  }
  return text;
}

TEST(WindowsInputFile, ReadsByUtf8AndLongNames) {
  WindowsDir dir;
  std::string accented = dir.File("r\xC3\xA9sum\xC3\xA9 \xE6\x97\xA5.ini");
  {
    HANDLE file = CreateFileW(Wide(accented).c_str(), GENERIC_WRITE, 0, nullptr,
                              CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    WriteFile(file, "[System]\r\n", 10, &written, nullptr);
    CloseHandle(file);
  }
  std::string folder = dir.path();
  for (int i = 0; i < 3; ++i) {
    folder += "\\" + std::string(90, static_cast<char>('k' + i));
    ASSERT_TRUE(CreateDirectoryW(Wide("\\\\?\\" + folder).c_str(), nullptr));
  }
  std::string deep = folder + "\\request.ini";
  ASSERT_GT(deep.size(), static_cast<size_t>(MAX_PATH));
  {
    HANDLE file = CreateFileW(Wide(deep).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    WriteFile(file, "deep\r\n", 6, &written, nullptr);
    CloseHandle(file);
  }
  // The third name goes through "sub\..", though no folder sub is made here: Windows resolves ".."
  // in the text of a name, and opening must keep to that.
  for (auto [path, text] :
       {std::pair<std::string, std::string>{accented, "[System]\r\n"},
        {deep, "deep\r\n"},
        {dir.File("sub\\..\\r\xC3\xA9sum\xC3\xA9 \xE6\x97\xA5.ini"), "[System]\r\n"}}) {
    lspx::SystemError error;
    EXPECT_EQ(ReadAll(path, &error), text) << path;
    EXPECT_FALSE(error.failed()) << error.words();
  }
}

// Opening a folder succeeds and is_folder tells it apart; only reading from it fails.
TEST(WindowsInputFile, AFolderOpensAsOneAndAMissingFileFails) {
  WindowsDir dir;
  std::unique_ptr<lspx::InputFile> file;
  ASSERT_FALSE(lspx::InputFile::Open(dir.path(), &file).failed());
  EXPECT_TRUE(file->is_folder());
  char byte;
  // Starts at 1 so that the check for 0 proves the failing Read sets it.
  size_t got = 1;
  EXPECT_EQ(file->Read(&byte, 1, &got).words(), "Is a directory");
  EXPECT_EQ(got, 0u);
  file.reset();
  lspx::SystemError error = lspx::InputFile::Open(dir.File("missing.ini"), &file);
  EXPECT_EQ(error.words(), lspx::WindowsWords(ERROR_FILE_NOT_FOUND));
  // The failed Open leaves the pointer empty, as the reset before it did.
  EXPECT_EQ(file, nullptr);
  // Not UTF-8: no name to open.
  EXPECT_TRUE(lspx::InputFile::Open(dir.File("\xFF.ini"), &file).failed());
}

}  // namespace
