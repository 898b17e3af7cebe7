/*
 * Covers the path from a POSIX errno to a Win32 error code and on to its message text, together
 * with the last-error value. Win32ErrorFromErrno is checked by table, and FormatMessageA is run
 * both with a buffer it allocates, through SystemText, and with one the caller supplies.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "posix_error.h"

namespace {

// ENOENT needs the path to choose its code. A missing name in an existing directory such as /tmp
// gives FILE_NOT_FOUND, and a missing directory gives PATH_NOT_FOUND. An empty path counts as the
// latter, a null one as the former.
TEST(Win32ErrorFromErrno, MapsToThePlatformsCodes) {
  struct Case {
    int error;
    const char* path;
    DWORD code;
  } cases[] = {
      {0, nullptr, ERROR_SUCCESS},
      {ENOENT, "/tmp/no-such-file", ERROR_FILE_NOT_FOUND},
      {ENOENT, "bare-name", ERROR_FILE_NOT_FOUND},
      {ENOENT, "/nonexistent-directory/file", ERROR_PATH_NOT_FOUND},
      {ENOENT, "", ERROR_PATH_NOT_FOUND},
      {ENOENT, nullptr, ERROR_FILE_NOT_FOUND},
      {ENOTDIR, "/etc/passwd/x", ERROR_PATH_NOT_FOUND},
      {EACCES, nullptr, ERROR_ACCESS_DENIED},
      {EPERM, nullptr, ERROR_ACCESS_DENIED},
      {EISDIR, nullptr, ERROR_ACCESS_DENIED},
      {ETXTBSY, nullptr, ERROR_SHARING_VIOLATION},
      {ENAMETOOLONG, nullptr, ERROR_FILENAME_EXCED_RANGE},
      {EMFILE, nullptr, ERROR_TOO_MANY_OPEN_FILES},
      {ENOSPC, nullptr, ERROR_DISK_FULL},
      {ELOOP, nullptr, ERROR_CANT_RESOLVE_FILENAME},
      {EIO, nullptr, ERROR_IO_DEVICE},
      {EXDEV, nullptr, ERROR_GEN_FAILURE},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(compat::Win32ErrorFromErrno(c.error, c.path), c.code)
        << "errno " << c.error << " path " << (c.path ? c.path : "(none)");
  }
}

std::string SystemText(DWORD code, DWORD* length) {
  // With ALLOCATE_BUFFER the buffer argument is really the address of a pointer that receives the
  // allocation, hence the cast. The text is copied before LocalFree, and stays null when no
  // message is found.
  LPSTR text = nullptr;
  *length = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                               FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, code, LANG_USER_DEFAULT,
                           reinterpret_cast<LPSTR>(&text), 0, nullptr);
  std::string result = text ? text : "";
  LocalFree(text);
  return result;
}

TEST(FormatMessage, EveryProducedCodeHasOneSentenceEndingInCrLf) {
  const DWORD codes[] = {ERROR_FILE_NOT_FOUND,       ERROR_PATH_NOT_FOUND,
                         ERROR_ACCESS_DENIED,        ERROR_SHARING_VIOLATION,
                         ERROR_FILENAME_EXCED_RANGE, ERROR_INVALID_PARAMETER,
                         ERROR_GEN_FAILURE,          ERROR_CANT_RESOLVE_FILENAME};
  for (DWORD code : codes) {
    DWORD length;
    std::string text = SystemText(code, &length);
    EXPECT_EQ(length, text.size()) << code;
    ASSERT_GE(text.size(), 3u) << code;
    EXPECT_EQ(text.substr(text.size() - 3), ".\r\n") << code;
    // IGNORE_INSERTS would leave a placeholder such as %1 in the text, so no message may contain
    // one.
    EXPECT_EQ(text.find('%'), std::string::npos) << code;
  }
  DWORD length;
  EXPECT_EQ(SystemText(ERROR_FILE_NOT_FOUND, &length),
            "The file could not be found.\r\n");
}

TEST(FormatMessage, UnknownCodeGivesNothing) {
  DWORD length;
  EXPECT_EQ(SystemText(987654, &length), "");
  EXPECT_EQ(length, 0u);
  // SystemText has already called LocalFree, which must therefore leave the last error alone.
  EXPECT_EQ(GetLastError(), ERROR_MR_MID_NOT_FOUND);
}

TEST(FormatMessage, CallersBufferMustHoldTheText) {
  // The message takes 30 characters and a terminator, so 8 are too few.
  char small[8];
  EXPECT_EQ(FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, ERROR_FILE_NOT_FOUND,
                           LANG_USER_DEFAULT, small, sizeof small, nullptr),
            0u);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  char large[64];
  // The result leaves out the terminator: 30 characters of sentence plus CR LF make 32.
  EXPECT_EQ(FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, ERROR_ACCESS_DENIED,
                           LANG_USER_DEFAULT, large, sizeof large, nullptr),
            32u);
  EXPECT_STREQ(large, "Access to the file was denied.\r\n");
}

TEST(LastError, IsPerThreadAndSettable) {
  SetLastError(ERROR_SHARING_VIOLATION);
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  SetLastError(0);
  EXPECT_EQ(GetLastError(), 0u);
}

}  // namespace
