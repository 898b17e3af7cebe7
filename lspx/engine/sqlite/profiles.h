// Profiles and their passwords: salted, slow hashes (Argon2id, libsodium's
// crypto_pwhash_str), kept in the system database.
#pragma once

#include <functional>
#include <string>

#include "engine/base/status.h"
#include "engine/sqlite/tables.h"

struct sqlite3;

namespace lspx {

// Creates the profile table, and the grant table beside it, in a new, empty database.
Status CreateProfileTable(sqlite3* db);
// Refuses a name that TRNBATCH could not sign on with, or that would not show as
// itself in a message: an empty one, one that is not UTF-8 text, one with a control
// character (C0, DEL, C1).
Status CheckProfileName(const std::string& profile);
// Adds a profile that does not exist yet, with no grants; its name as
// CheckProfileName allows.
Status AddProfile(sqlite3* db, const std::string& profile, const std::string& password);
// Sets a new password for a profile that exists.
Status ChangePassword(sqlite3* db, const std::string& profile,
                      const std::string& password);
// Removes a profile with its grants.
Status RemoveProfile(sqlite3* db, const std::string& profile);
// *accepted is true only when the profile exists and the password is its own; false
// on failure. An unknown profile costs as long to refuse as a wrong password.
Status CheckPassword(sqlite3* db, const std::string& profile, const std::string& password,
                     bool* accepted);
// A hash in the form and at the cost of a real one that no password matches, made
// without hashing: what an unknown profile's password is checked against.
std::string DecoyHash();

}  // namespace lspx
