// A folder of a new name under the user's own temporary folder (GetTempPathA), which
// others may not read. Narrow names: the libraries that write in it open them so.
#include "engine/platform/private_folder.h"

#include <string>

#include "engine/platform/windows/win32.h"

namespace lspx {

PrivateFolder::~PrivateFolder() {
  for (const std::string& file : files_) DeleteFileA(file.c_str());
  RemoveDirectoryA(path_.c_str());
}

SystemError PrivateFolder::Create(std::unique_ptr<PrivateFolder>* folder) {
  char base[MAX_PATH + 1];
  DWORD length = GetTempPathA(sizeof base, base);
  if (length == 0 || length > MAX_PATH) return WindowsError(GetLastError());
  // A name no other process takes: this one's id and a count that moves on until a
  // folder of that name can be made.
  static LONG count = 0;
  for (int tries = 0; tries < 100; ++tries) {
    std::string name = std::string(base, length) + "lspx-" +
                       std::to_string(GetCurrentProcessId()) + "-" +
                       std::to_string(InterlockedIncrement(&count));
    if (CreateDirectoryA(name.c_str(), nullptr)) {
      folder->reset(new PrivateFolder(name));
      return SystemError();
    }
    if (GetLastError() != ERROR_ALREADY_EXISTS) return WindowsError(GetLastError());
  }
  return WindowsError(ERROR_ALREADY_EXISTS);
}

std::string PrivateFolder::File(const std::string& name) {
  files_.push_back(path_ + "\\" + name);
  return files_.back();
}

}  // namespace lspx
