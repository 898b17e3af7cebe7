// libpq, loaded when a request first names a PostgreSQL system rather than with
// the library: a SQLite transfer never calls it, and loading it with the TLS,
// Kerberos and LDAP libraries it needs cost every transfer several milliseconds.
//
// The engine calls libpq's functions by their own names; library.cc defines
// them, each passing the call on to the loaded library. They may be called only
// after LoadLibpq has succeeded.
#pragma once

#include "engine/base/status.h"

namespace lspx {

// Loads libpq once in the process; later calls give the first call's result.
// Before it loads libpq it removes every PG* variable from the process's
// environment, so that libpq takes no connection parameter from there.
Status LoadLibpq();

// Whether the loaded libpq can hold the server to the ways of checking the
// password that it is given (require_auth, libpq 16 and later).
bool LibpqHoldsAuthentication();

}  // namespace lspx
