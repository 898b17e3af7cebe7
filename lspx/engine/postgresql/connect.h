// Signing on to a PostgreSQL server: one connection as the profile's role, with the
// session settings that fix every value's text. Every connection of a transfer
// (the first, and those that read a table's ranges beside it) is made here.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "engine/postgresql/server.h"
#include "engine/postgresql/settings.h"

namespace lspx {

// Every parameter that libpq is given, as keyword and value, none empty: libpq
// takes nothing from its environment or its files for them. `holds_authentication`:
// the loaded libpq has require_auth (LibpqHoldsAuthentication()). The password is
// among them: the caller wipes that copy (Forget) once libpq has taken it.
std::vector<std::pair<std::string, std::string>> PgConnectParameters(
    const PgSettings& settings, const std::string& profile, const std::string& password,
    bool holds_authentication);

// `begin` (BEGIN ..., and what must come right after it, such as SET TRANSACTION
// SNAPSHOT) followed by SET LOCAL of every setting that the text of values and the
// waits depend on, to be sent at once. Every transaction of the engine starts so:
// behind a pooler that gives each transaction any of its server connections, the
// settings made when signing on may be gone, or another client's.
std::string PgBegin(const PgSettings& settings, const std::string& begin);

// On success *connection is ready for statements, its waits bounded by
// StatementTimeout (watch.h), and the caller PQfinish()es it; on failure it is
// null, and the status says whether the sign-on was refused, the server could not
// be reached within ConnectTimeout, or it has no such database. An empty profile
// or password is refused before connecting. The password goes to libpq only.
Status PgConnect(const PgSettings& settings, const std::string& profile,
                 const std::string& password, PGconn** connection);

// PgConnect without the session's settings, for a connection whose every statement
// runs in a transaction that PgBegin begins (a table's readers). Behind a pooler
// it has no server connection yet when it returns: its first statement waits for
// one.
Status PgSignOn(const PgSettings& settings, const std::string& profile,
                const std::string& password, PGconn** connection);

// Sends `sql` (one or more statements) and waits up to `milliseconds` for all their
// results: the last one, or the first that failed. Null when they did not come in
// time (the connection is still busy then, for the caller to PQfinish()) or could
// not be sent. For a wait that may be given up, such as for a pool's server
// connection that others may hold for as long as they like.
PGresult* PgExecWithin(PGconn* connection, const char* sql, int milliseconds);

}  // namespace lspx
