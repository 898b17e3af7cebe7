// Which permission keeps this user from a file, for the message of a system that
// cannot be opened, read or written: SQLite says only "unable to open database file"
// or "attempt to write a readonly database".
#pragma once

#include <string>

namespace lspx {

// The first permission that this process's real user lacks to reach `path` and read
// it (and write it and its folder, where SQLite keeps its journal and WAL files, when
// `write`), in words that follow "cannot be opened: ": "this user may not read the
// file", "this user may not search the folder /data". Empty when none is missing.
std::string MissingPermission(const std::string& path, bool write);

}  // namespace lspx
