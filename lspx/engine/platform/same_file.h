// Whether two names lead to one file, so that a download never replaces the files
// its own transfer stands on.
#pragma once

#include <cstdint>
#include <string>

namespace lspx {

// A file as the file system knows it, whatever the name it was reached by.
struct FileId {
  uint64_t device = 0;
  uint64_t inode = 0;
  bool operator==(const FileId&) const = default;
};

// The file `name` leads to now; false when there is none.
bool FileIdOf(const std::string& name, FileId* id);

// True when both names exist and, through any links, are the same file (the same
// device and inode: a hard link counts too). False when either does not exist.
bool IsSameFile(const std::string& first, const std::string& second);

}  // namespace lspx
