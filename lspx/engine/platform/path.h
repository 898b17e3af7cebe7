// How the platform writes file names: where a name's folder ends, which names stand
// on their own, and how a name beside a folder is written. On POSIX '/' separates
// folders; on Windows '\' and '/' both do, and a drive ("C:") or a leading
// separator ("\dir", "\\server\share", "\\?\C:\...") makes a name stand on its own.
#pragma once

#include <cstddef>
#include <string>

namespace lspx {

// Where the last part of `path` (its file name) starts: just after its last folder
// separator, or 0 when it has none.
size_t FileNameStart(const std::string& path);

// The folder that holds `path`, as a name the platform opens: "." for a bare file
// name, the root itself for a file in a root ("/", "C:\").
std::string FolderOf(const std::string& path);

// True when `name` is found without a current folder: "/..." on POSIX; on Windows
// a name with a drive or a leading separator.
bool StandsAlone(const std::string& name);

// `name` as found beside `folder`: `name` itself when it stands alone (or is
// empty), else the two joined by the platform's separator.
std::string Beside(const std::string& folder, const std::string& name);

}  // namespace lspx
