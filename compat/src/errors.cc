// Last-error codes, their mapping from errno, and the texts of FormatMessageA.
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "compat.h"
#include "posix_error.h"

namespace {

// Keeps one error code per thread and turns codes into text. Failed POSIX calls reach it through
// SetLastErrorFromErrno, which translates the errno value, with the path's help where a file is
// missing, and stores the result. Callers read the code with GetLastError and can hand it to
// FormatMessageA, which looks it up in a fixed table. FormatMessageA reports its own failures
// through the same per-thread code, so a caller that still needs the earlier one must read it
// first.
thread_local DWORD last_error = ERROR_SUCCESS;

struct MessageText {
  DWORD code;
  const char* text;
};

// This layer's own wording, one sentence each, ended by CR LF as system texts are.
const MessageText kMessages[] = {
    {ERROR_SUCCESS, "The operation succeeded.\r\n"},
    {ERROR_FILE_NOT_FOUND, "The file could not be found.\r\n"},
    {ERROR_PATH_NOT_FOUND, "The path could not be found.\r\n"},
    {ERROR_TOO_MANY_OPEN_FILES, "Too many files are open.\r\n"},
    {ERROR_ACCESS_DENIED, "Access to the file was denied.\r\n"},
    {ERROR_INVALID_HANDLE, "The handle is not valid.\r\n"},
    {ERROR_NOT_ENOUGH_MEMORY, "There is not enough memory for the operation.\r\n"},
    {ERROR_WRITE_PROTECT, "The medium is write-protected.\r\n"},
    {ERROR_GEN_FAILURE, "The device reported a general failure.\r\n"},
    {ERROR_SHARING_VIOLATION, "The file is in use by another process.\r\n"},
    {ERROR_FILE_EXISTS, "The file already exists.\r\n"},
    {ERROR_INVALID_PARAMETER, "A parameter is not valid.\r\n"},
    {ERROR_DISK_FULL, "The disk is full.\r\n"},
    {ERROR_INSUFFICIENT_BUFFER, "The buffer given is too small.\r\n"},
    {ERROR_INVALID_NAME, "The file name is not valid.\r\n"},
    {ERROR_MOD_NOT_FOUND, "The module could not be found.\r\n"},
    {ERROR_FILENAME_EXCED_RANGE, "The file name is too long.\r\n"},
    {ERROR_NO_UNICODE_TRANSLATION, "The text has no mapping in the code page.\r\n"},
    {ERROR_IO_DEVICE, "An input or output device failed.\r\n"},
    {ERROR_CANT_RESOLVE_FILENAME, "The name of the file cannot be resolved.\r\n"},
};

// Null means that the table has no text for the code, which FormatMessageA reports as
// ERROR_MR_MID_NOT_FOUND.
const char* FindMessage(DWORD code) {
  for (const MessageText& message : kMessages) {
    if (message.code == code) return message.text;
  }
  return nullptr;
}

// True when the directory part of `path` exists (a bare name lives in the current
// directory, which does).
bool DirectoryOfExists(const char* path) {
  const char* slash = std::strrchr(path, '/');
  if (slash == nullptr) return true;
  // For "/x" the only slash is also the root, so one character is kept and "/" is tested; for
  // "a/b.txt" the part before the slash, "a", is tested.
  std::string directory(path, slash == path ? 1 : static_cast<size_t>(slash - path));
  struct stat info;
  // stat follows symbolic links, so a link to a directory counts as one. Any stat failure,
  // including a denied search, counts as not existing.
  return stat(directory.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

namespace compat {

DWORD Win32ErrorFromErrno(int error, const char* path) {
  switch (error) {
    case 0:
      return ERROR_SUCCESS;
    case ENOENT:
      // ENOENT does not say which part of the path was missing, so the directory is looked up
      // afterwards. An empty path counts as a missing path, and a null one as a missing file. The
      // lookup may change errno, which does no harm because the value being translated was passed
      // in.
      if (path != nullptr && (*path == '\0' || !DirectoryOfExists(path))) {
        return ERROR_PATH_NOT_FOUND;
      }
      return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
      return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR:
      return ERROR_ACCESS_DENIED;
    case ETXTBSY:
    case EBUSY:
      return ERROR_SHARING_VIOLATION;
    case EEXIST:
      return ERROR_FILE_EXISTS;
    case EMFILE:
    case ENFILE:
      return ERROR_TOO_MANY_OPEN_FILES;
    case ENOMEM:
      return ERROR_NOT_ENOUGH_MEMORY;
    case ENAMETOOLONG:
      return ERROR_FILENAME_EXCED_RANGE;
    case ELOOP:
      return ERROR_CANT_RESOLVE_FILENAME;
    case EROFS:
      return ERROR_WRITE_PROTECT;
    case ENOSPC:
      return ERROR_DISK_FULL;
    case EINVAL:
      return ERROR_INVALID_PARAMETER;
    case EBADF:
      return ERROR_INVALID_HANDLE;
    case EIO:
      return ERROR_IO_DEVICE;
    default:
      // Errno values without a case of their own end up here, so the result is never ERROR_SUCCESS
      // for a nonzero error.
      return ERROR_GEN_FAILURE;
  }
}

void SetLastErrorFromErrno(int error, const char* path) {
  SetLastError(Win32ErrorFromErrno(error, path));
}

}  // namespace compat

extern "C" {

DWORD GetLastError() { return last_error; }

void SetLastError(DWORD code) { last_error = code; }

DWORD FormatMessageA(DWORD flags, LPCVOID /*source*/, DWORD message_id,
                     DWORD /*language_id*/, LPSTR buffer, DWORD size,
                     va_list* /*arguments*/) {
  // Only the system's message table is kept here, and its texts have no inserts.
  if ((flags & FORMAT_MESSAGE_FROM_SYSTEM) == 0 || buffer == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const char* text = FindMessage(message_id);
  if (text == nullptr) {
    SetLastError(ERROR_MR_MID_NOT_FOUND);
    return 0;
  }
  size_t length = std::strlen(text);
  // With this flag, `buffer` is really the address of a pointer that receives a malloc'd copy, and
  // `size` is ignored. The caller owns the copy and releases it with LocalFree.
  if (flags & FORMAT_MESSAGE_ALLOCATE_BUFFER) {
    char* copy = static_cast<char*>(std::malloc(length + 1));
    if (copy == nullptr) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return 0;
    }
    std::memcpy(copy, text, length + 1);
    *reinterpret_cast<LPSTR*>(buffer) = copy;
    return static_cast<DWORD>(length);
  }
  // The terminator needs room but is left out of the returned length: "The disk is full." with its
  // CR LF is 19 characters, so it needs a size of 20 and returns 19. When the buffer is too small,
  // nothing is written to it.
  if (length + 1 > size) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::memcpy(buffer, text, length + 1);
  return static_cast<DWORD>(length);
}

HLOCAL LocalFree(HLOCAL memory) {
  // Must stay paired with the malloc in FormatMessageA. Null is accepted, as free ignores it.
  std::free(memory);
  return nullptr;
}

}  // extern "C"
