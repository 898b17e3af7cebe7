#include "engine/platform/file_access.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace lspx {

namespace {

// The folder `path` is in, as a name: "/" for one at the root, "." for a bare name.
std::string FolderOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

std::string MissingPermission(const std::string& path, bool write) {
  // Each folder on the way is searched: the first that may not be is the reason.
  for (size_t slash = path.find('/', 1); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    std::string folder = path.substr(0, slash);
    if (access(folder.c_str(), F_OK) == 0 && access(folder.c_str(), X_OK) != 0)
      return "this user may not search the folder " + folder;
  }
  if (access(path.c_str(), F_OK) != 0) return "";  // not a matter of permission
  if (access(path.c_str(), R_OK) != 0) return "this user may not read the file";
  if (!write) return "";
  if (access(path.c_str(), W_OK) != 0) return "this user may not write the file";
  std::string folder = FolderOf(path);
  if (access(folder.c_str(), W_OK) != 0)
    return "this user may not write its folder " + folder +
           ", where SQLite keeps the files of a transaction beside it";
  return "";
}

SystemError CreatePrivateFile(const std::string& path, bool* exists) {
  *exists = false;
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR);
  if (fd < 0) {
    *exists = errno == EEXIST;
    return SystemError(std::strerror(errno));
  }
  // Whatever the umask left.
  if (fchmod(fd, S_IRUSR | S_IWUSR) != 0) {
    int error = errno;
    close(fd);
    unlink(path.c_str());
    return SystemError(std::strerror(error));
  }
  close(fd);
  return SystemError();
}

bool OthersMayRead(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && (info.st_mode & (S_IRGRP | S_IROTH)) != 0;
}

}  // namespace lspx
