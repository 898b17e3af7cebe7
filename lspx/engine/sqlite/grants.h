// Grants: which tables each profile may download from and upload to, kept in the
// system's table lspx_grants beside the profiles. A new profile has none.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "engine/base/direction.h"
#include "engine/base/status.h"
#include "engine/sqlite/tables.h"

struct sqlite3;

namespace lspx {

// The table name that stands for every table of the system.
constexpr char kEveryTable[] = "*";

// What one profile was granted, table names in ASCII lower case (as SQLite compares
// them).
struct Grants {
  std::set<std::string> download;
  std::set<std::string> upload;

  // True when `table` (any case) was granted for `way`, by name or by "*".
  bool Allows(Direction way, const std::string& table) const;
};

// Makes the grant table when the system has none yet (systems made before grants).
Status CreateGrantTable(sqlite3* db);
// Reads the grants of `profile` (any case); none when the system has no grant table.
// On failure *grants holds those read before it.
Status LoadGrants(sqlite3* db, const std::string& profile, Grants* grants);

// Whether a grant may name a table that the system does not hold (yet).
enum class MissingTable { kRefuse, kAllow };

// lspx-admin's changes. The profile must exist; SQLite's own tables and the
// library's are never granted; a table (or view) that the system does not hold is
// granted only with MissingTable::kAllow ("*" always is).
Status Grant(sqlite3* db, const std::string& profile, Direction way,
             const std::string& table, MissingTable missing = MissingTable::kRefuse);
// Revoking "*" revokes every grant of that way; revoking a table that only "*"
// covers fails, saying so.
Status Revoke(sqlite3* db, const std::string& profile, Direction way,
              const std::string& table);
// Removes every grant of a profile (with the profile itself, in the caller's
// transaction).
Status RevokeAll(sqlite3* db, const std::string& profile);

struct ProfileGrants {
  std::string profile;
  std::vector<std::pair<std::string, std::string>> grants;  // way, table as given
};
// Every profile, in name order, with its grants (never a hash). On failure
// *profiles holds those read before it.
Status ListGrants(sqlite3* db, std::vector<ProfileGrants>* profiles);

// True for the tables no transfer reaches and no grant names: the profile and grant
// tables, and SQLite's own (sqlite_...).
bool IsProtectedTable(const std::string& name);

}  // namespace lspx
