// Which permission keeps this user from a file, for the message of a system that
// cannot be opened, read or written: SQLite says only "unable to open database file"
// or "attempt to write a readonly database". And the system file that only its
// creator may read, with the check that it still is.
#pragma once

#include <string>

#include "engine/platform/system_error.h"

namespace lspx {

// The first permission that this process's real user lacks to reach `path` and read
// it (and write it and its folder, where SQLite keeps its journal and WAL files, when
// `write`), in words that follow "cannot be opened: ": "this user may not read the
// file", "this user may not search the folder /data". Empty when none is missing.
std::string MissingPermission(const std::string& path, bool write);

// Makes `path` a new, empty file that only its creator may read and write: mode 0600
// on POSIX, whatever the umask; on Windows a protected DACL (nothing inherited from
// the folder) of the owner, SYSTEM and Administrators. When a file is there already
// it fails with *exists true and leaves it alone; after any other failure no file
// is left.
SystemError CreatePrivateFile(const std::string& path, bool* exists);

// True when someone besides the file's owner may read `path` (on Windows besides
// SYSTEM and Administrators too, who may read any file). False when it cannot be
// told.
bool OthersMayRead(const std::string& path);

}  // namespace lspx
