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

// The name that `name` leads to through its symbolic links, followed one by one,
// whether or not a file is there: a link that leads nowhere gives the name its
// file would be made at. Stores it in *end; returns 0, or an errno value (ELOOP
// past 40 links, as the kernel follows them).
int FollowLinks(const std::string& name, std::string* end);

// True when writing a file at `target` would put it in the place of `file`: both
// are one file now, or, through their links, they name the same entry of one
// folder (the folder by device and inode), so that a file that comes and goes, as
// a database's journal does, is found while it is away too.
bool TakesThePlaceOf(const std::string& target, const std::string& file);

}  // namespace lspx
