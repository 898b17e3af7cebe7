// Whether two names lead to one file, so that a download never replaces the files
// its own transfer stands on.
#pragma once

#include <string>

namespace lspx {

// True when both names exist and, through any links, are the same file (the same
// device and inode: a hard link counts too). False when either does not exist.
bool IsSameFile(const std::string& first, const std::string& second);

}  // namespace lspx
