// Whether two names are one file, by the volume's serial number and the file's
// index, which every name of a file (a hard link, a short 8.3 name, a link or
// junction on the way) shares.
#include "engine/platform/same_file.h"

#include <vector>

#include "engine/platform/windows/win32.h"

namespace lspx {

namespace {

std::string Folder(const std::string& path) {
  size_t slash = path.find_last_of("/\\");
  if (slash == std::string::npos) return ".";
  if (slash == 0 || (slash == 2 && path[1] == ':')) return path.substr(0, slash + 1);
  return path.substr(0, slash);
}

std::string LastPart(const std::string& path) {
  size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A handle that reads nothing, only what the file is; shares everything, so that it
// meets no other program's use of the file.
HANDLE OpenToLookAt(const std::string& name) {
  std::wstring wide;
  if (!WidePath(name, &wide)) return INVALID_HANDLE_VALUE;
  return CreateFileW(wide.c_str(), 0,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                     OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

}  // namespace

bool FileIdOf(const std::string& name, FileId* id) {
  HANDLE handle = OpenToLookAt(name);
  if (handle == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info;
  bool known = GetFileInformationByHandle(handle, &info) != 0;
  CloseHandle(handle);
  if (!known) return false;
  id->device = info.dwVolumeSerialNumber;
  id->inode = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  return true;
}

bool IsSameFile(const std::string& first, const std::string& second) {
  FileId a, b;
  return FileIdOf(first, &a) && FileIdOf(second, &b) && a == b;
}

int FollowLinks(const std::string& name, std::string* end) {
  // An existing name through its links to the file's own; a name that leads nowhere
  // is where its file would be made.
  HANDLE handle = OpenToLookAt(name);
  if (handle == INVALID_HANDLE_VALUE) {
    *end = name;
    return 0;
  }
  std::vector<wchar_t> final(32768);
  DWORD length = GetFinalPathNameByHandleW(handle, final.data(),
                                           static_cast<DWORD>(final.size()), 0);
  CloseHandle(handle);
  if (length == 0 || length >= final.size()) {
    *end = name;
    return 0;
  }
  std::wstring path(final.data(), length);
  if (path.rfind(L"\\\\?\\UNC\\", 0) == 0) {
    path = L"\\\\" + path.substr(8);
  } else if (path.rfind(L"\\\\?\\", 0) == 0 && path.size() < MAX_PATH + 4) {
    path = path.substr(4);
  }
  *end = Utf8Of(path.data(), static_cast<int>(path.size()));
  return 0;
}

bool TakesThePlaceOf(const std::string& target, const std::string& file) {
  if (IsSameFile(target, file)) return true;
  std::string target_end, file_end;
  if (FollowLinks(target, &target_end) != 0 || FollowLinks(file, &file_end) != 0)
    return false;
  // Names in one folder are one entry regardless of case, as the file system finds
  // them.
  std::wstring a, b;
  if (!WidePath(LastPart(target_end), &a) || !WidePath(LastPart(file_end), &b))
    return false;
  FileId target_folder, file_folder;
  return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                              static_cast<int>(b.size()), TRUE) == CSTR_EQUAL &&
         FileIdOf(Folder(target_end), &target_folder) &&
         FileIdOf(Folder(file_end), &file_folder) && target_folder == file_folder;
}

}  // namespace lspx
