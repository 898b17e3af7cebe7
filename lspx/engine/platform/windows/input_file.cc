// Reading a file through its handle, by its wide name.
#include "engine/platform/input_file.h"

#include "engine/platform/windows/win32.h"

namespace lspx {

InputFile::~InputFile() { CloseHandle(static_cast<HANDLE>(handle_)); }

SystemError InputFile::Open(const std::string& path, std::unique_ptr<InputFile>* file) {
  std::wstring wide;
  if (!WidePath(path, &wide)) return WindowsError(GetLastError());
  // Others may go on reading and writing it, as on POSIX; a folder opens only with
  // backup semantics, so that it is told apart from a file this user may not read.
  HANDLE handle = CreateFileW(
      wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return WindowsError(GetLastError());
  BY_HANDLE_FILE_INFORMATION info;
  bool folder = GetFileInformationByHandle(handle, &info) &&
                (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  file->reset(new InputFile(handle, folder));
  return SystemError();
}

SystemError InputFile::Read(char* data, size_t length, size_t* got) {
  *got = 0;
  if (folder_) return SystemError(kIsAFolder);
  DWORD count = 0;
  DWORD asked = length > 0x40000000 ? 0x40000000 : static_cast<DWORD>(length);
  if (!ReadFile(static_cast<HANDLE>(handle_), data, asked, &count, nullptr)) {
    DWORD error = GetLastError();
    if (error == ERROR_BROKEN_PIPE) return SystemError();  // a pipe's end
    return WindowsError(error);
  }
  *got = count;
  return SystemError();
}

}  // namespace lspx
