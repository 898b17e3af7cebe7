// Files and the search path.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "compat.h"
#include "posix_error.h"

namespace {

// A handle is the descriptor plus one, so that neither null nor
// INVALID_HANDLE_VALUE is ever a valid handle.
HANDLE HandleFromDescriptor(int fd) {
  return reinterpret_cast<HANDLE>(static_cast<intptr_t>(fd) + 1);
}

int DescriptorFromHandle(HANDLE handle) {
  return static_cast<int>(reinterpret_cast<intptr_t>(handle) - 1);
}

std::string CurrentDirectory() {
  std::vector<char> buffer(256);
  while (getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE) return std::string();
    buffer.resize(buffer.size() * 2);
  }
  return buffer.data();
}

std::string ExecutableDirectory() {
  std::vector<char> buffer(256);
  for (;;) {
    ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (length < 0) return std::string();
    if (static_cast<size_t>(length) < buffer.size()) {
      std::string path(buffer.data(), static_cast<size_t>(length));
      return path.substr(0, path.rfind('/'));
    }
    buffer.resize(buffer.size() * 2);
  }
}

// Removes ".", ".." and repeated slashes from an absolute path, without looking at
// the file system (as Windows does with full path names).
std::string NormalisePath(const std::string& path) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    std::string part = path.substr(start, end - start);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = end + 1;
  }
  std::string normal;
  for (const std::string& part : parts) normal += "/" + part;
  return normal.empty() ? "/" : normal;
}

std::string JoinPath(const std::string& directory, const std::string& name) {
  if (directory.empty() || directory.back() == '/') return directory + name;
  return directory + "/" + name;
}

bool StartsWith(const std::string& text, const char* prefix) {
  return text.compare(0, std::strlen(prefix), prefix) == 0;
}

// The places where `name` is looked for, in order.
std::vector<std::string> SearchCandidates(LPCSTR path_list, const std::string& name) {
  std::vector<std::string> candidates;
  if (name[0] == '/') {
    candidates.push_back(name);
    return candidates;
  }
  if (name == "." || name == ".." || StartsWith(name, "./") || StartsWith(name, "../")) {
    candidates.push_back(JoinPath(CurrentDirectory(), name));
    return candidates;
  }
  std::vector<std::string> directories;
  std::string list;
  if (path_list != nullptr) {
    list = path_list;
  } else {
    directories.push_back(ExecutableDirectory());
    directories.push_back(CurrentDirectory());
    const char* path = std::getenv("PATH");
    if (path != nullptr) list = path;
  }
  size_t start = 0;
  while (start < list.size()) {
    size_t end = list.find(':', start);
    if (end == std::string::npos) end = list.size();
    if (end > start) directories.push_back(list.substr(start, end - start));
    start = end + 1;
  }
  for (const std::string& directory : directories) {
    if (directory.empty()) continue;
    std::string candidate = JoinPath(directory, name);
    // A relative PATH entry is relative to the current directory.
    if (candidate[0] != '/') candidate = JoinPath(CurrentDirectory(), candidate);
    candidates.push_back(candidate);
  }
  return candidates;
}

// `name` with `extension` added when its last component has no extension of its own.
std::string WithExtension(const std::string& name, LPCSTR extension) {
  if (extension == nullptr || *extension == '\0') return name;
  size_t slash = name.rfind('/');
  size_t dot = name.rfind('.');
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash))
    return name;
  return name + extension;
}

}  // namespace

extern "C" {

HANDLE CreateFileA(LPCSTR name, DWORD access, DWORD /*share_mode*/,
                   LPSECURITY_ATTRIBUTES /*security*/, DWORD disposition, DWORD /*flags*/,
                   HANDLE /*template_file*/) {
  if (name == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  int open_flags = O_CLOEXEC;
  bool reads = (access & GENERIC_READ) != 0;
  bool writes = (access & GENERIC_WRITE) != 0;
  open_flags |= reads && writes ? O_RDWR : writes ? O_WRONLY : O_RDONLY;
  // The program only opens files that exist; nothing here creates one.
  if (disposition != OPEN_EXISTING) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  int fd = open(name, open_flags);
  if (fd < 0) {
    compat::SetLastErrorFromErrno(errno, name);
    return INVALID_HANDLE_VALUE;
  }
  struct stat info;
  if (fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
    // Windows opens directories only on request; an ordinary open is refused.
    close(fd);
    compat::SetLastErrorFromErrno(EISDIR, name);
    return INVALID_HANDLE_VALUE;
  }
  SetLastError(ERROR_SUCCESS);
  return HandleFromDescriptor(fd);
}

BOOL CloseHandle(HANDLE handle) {
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (close(DescriptorFromHandle(handle)) != 0) {
    compat::SetLastErrorFromErrno(errno, nullptr);
    return FALSE;
  }
  return TRUE;
}

DWORD SearchPathA(LPCSTR path_list, LPCSTR name, LPCSTR extension, DWORD capacity,
                  LPSTR buffer, LPSTR* file_part) {
  if (name == nullptr || *name == '\0' || (capacity > 0 && buffer == nullptr)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::vector<std::string> candidates =
      SearchCandidates(path_list, WithExtension(name, extension));
  for (const std::string& candidate : candidates) {
    struct stat info;
    if (stat(candidate.c_str(), &info) != 0) {
      // As on Windows, the search only says that it found nothing, wherever the
      // name failed, but for a name that no file system takes.
      if (errno == ENAMETOOLONG) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return 0;
      }
      continue;
    }
    std::string full = NormalisePath(candidate);
    if (full.size() + 1 > capacity) return static_cast<DWORD>(full.size() + 1);
    std::memcpy(buffer, full.c_str(), full.size() + 1);
    if (file_part != nullptr) *file_part = buffer + full.rfind('/') + 1;
    return static_cast<DWORD>(full.size());
  }
  SetLastError(ERROR_FILE_NOT_FOUND);
  return 0;
}

}  // extern "C"
