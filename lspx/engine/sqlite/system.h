// A SQLite database file as the system: its profiles in the table lspx_profiles,
// its data in its other tables.
#pragma once

#include <memory>

#include "engine/core/system.h"

struct sqlite3;

namespace lspx {

// [System] Type = sqlite, Database = the file (relative to the request file). It must
// exist and have been made by lspx-admin create. On success *system is the caller's;
// on failure it is left as it was.
Status OpenSqliteSystem(const Request& request, std::unique_ptr<System>* system);

}  // namespace lspx
