/*
 * Identifies a file by the device and inode that stat reports after following links, so two names
 * match when both numbers do.
 */
#include "engine/platform/same_file.h"

#include <sys/stat.h>

namespace lspx {

bool FileIdOf(const std::string& name, FileId* id) {
  struct stat info;
  // On failure *id is left as it was.
  if (stat(name.c_str(), &info) != 0) return false;
  id->device = static_cast<uint64_t>(info.st_dev);
  id->inode = static_cast<uint64_t>(info.st_ino);
  return true;
}

bool IsSameFile(const std::string& first, const std::string& second) {
  struct stat a, b;
  return stat(first.c_str(), &a) == 0 && stat(second.c_str(), &b) == 0 &&
         a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace lspx
