// A PostgreSQL server as the system, reached through libpq: the profile is a role
// of the server and its password the role's, checked by the server; the server's
// privileges decide what the profile reaches.
#pragma once

#include <memory>

#include "engine/core/system.h"

namespace lspx {

// [System] Type = postgresql with the keys of settings.h. Nothing connects
// before SignOn. On success the caller owns *system; on failure it is left as it
// was.
Status OpenPgSystem(const Request& request, std::unique_ptr<System>* system);

}  // namespace lspx
