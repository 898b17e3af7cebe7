// The system file as lspx-admin makes and opens it. Whoever can read the file reads
// its data and its password hashes without a profile, so it is its owner's alone.
#pragma once

#include <string>

struct sqlite3;

namespace lspx_admin {

// Makes a new system at `path`: a file that must not exist yet, readable and
// writable by its owner only (0600; SQLite gives its journal the same mode), with
// the profile and grant tables. *db is then the caller's to close. On failure leaves
// no file, *db null, and says why in *message.
bool CreateSystem(const std::string& path, sqlite3** db, std::string* message);

// Opens an existing system for changes into *db, the caller's to close. Warns on
// standard error when others than its owner may read it. On failure *db is null and
// *message says why.
bool OpenSystem(const std::string& path, sqlite3** db, std::string* message);

}  // namespace lspx_admin
