#include "engine/platform/file_access.h"

#include <unistd.h>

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

}  // namespace lspx
