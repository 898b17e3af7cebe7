// Signing on to a PostgreSQL server: one connection as the profile's role, with the
// session settings that fix every value's text. Every connection of a transfer
// (the first, and those that read a table's ranges beside it) is made here.
#pragma once

#include <string>

#include "engine/postgresql/server.h"
#include "engine/postgresql/settings.h"

namespace lspx {

// On success *connection is ready for statements and the caller PQfinish()es it;
// on failure it is null, and the status says whether the sign-on was refused or
// the server could not be reached. The password goes to libpq only.
Status PgConnect(const PgSettings& settings, const std::string& profile,
                 const std::string& password, PGconn** connection);

}  // namespace lspx
