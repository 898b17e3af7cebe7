/*
 * Compares files by what their names lead to. FileIdOf and IsSameFile let stat follow the links,
 * so they need an existing file. FollowLinks walks the links itself with lstat and readlink, and
 * so also gives a name where no file is yet. TakesThePlaceOf tries the first way, then compares
 * the ends of both link chains by folder identity and last part.
 */
#include "engine/platform/same_file.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace lspx {

namespace {

constexpr int kMaxLinks = 40;

// The folder a name is in, and its last part.
std::string Folder(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string LastPart(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

bool FileIdOf(const std::string& name, FileId* id) {
  struct stat info;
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

int FollowLinks(const std::string& name, std::string* end) {
  std::string current = name;
  // The name itself is looked at when `links` is 0, so 40 links can be followed and a 41st ends in
  // ELOOP.
  for (int links = 0; links <= kMaxLinks; ++links) {
    struct stat info;
    if (lstat(current.c_str(), &info) != 0) {
      // ENOENT is an answer, not a failure: a file made through the links would appear at this
      // name.
      if (errno != ENOENT) return errno;
      *end = current;
      return 0;
    }
    if (!S_ISLNK(info.st_mode)) {
      *end = current;
      return 0;
    }
    char next[PATH_MAX];
    ssize_t length = readlink(current.c_str(), next, sizeof next - 1);
    if (length < 0) return errno;
    // readlink writes no terminator; the size passed to it left a byte for this one.
    next[length] = '\0';
    // A relative link counts from the folder it is in: "/a/b" holding "c" leads to "/a/c".
    current = next[0] == '/' ? std::string(next) : Folder(current) + "/" + next;
  }
  return ELOOP;
}

bool TakesThePlaceOf(const std::string& target, const std::string& file) {
  if (IsSameFile(target, file)) return true;
  std::string target_end, file_end;
  if (FollowLinks(target, &target_end) != 0 || FollowLinks(file, &file_end) != 0)
    return false;
  FileId target_folder, file_folder;
  return LastPart(target_end) == LastPart(file_end) &&
         FileIdOf(Folder(target_end), &target_folder) &&
         FileIdOf(Folder(file_end), &file_folder) && target_folder == file_folder;
}

}  // namespace lspx
