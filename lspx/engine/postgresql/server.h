// What the PostgreSQL kind's parts share: results held until they go out of scope,
// the server's reason for a refusal, and its SQLSTATE.
#pragma once

#include <libpq-fe.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/base/status.h"
#include "engine/pcfile/column_type.h"
#include "engine/postgresql/types.h"

namespace lspx {

// The one owner of a result that libpq gave: PQclear()s it when it goes. The
// functions below borrow results; none frees one.
struct PgResultFree {
  void operator()(PGresult* result) const { PQclear(result); }
};
using PgResult = std::unique_ptr<PGresult, PgResultFree>;

// A column of a download and how its cells read.
struct PgColumns {
  std::vector<Column> columns;
  std::vector<PgCell> cells;
};

// Text from the server or libpq on one line, without the line breaks at its end.
std::string PgOneLine(const char* text);

// The server's reason: its message and, when it gives one, the detail
// ("duplicate key value violates unique constraint "orders_pkey": Key (id)=(100)
// already exists"), without a final period. When the session ended, with the
// server's name in parentheses after it if PgNameServer named one.
std::string PgReason(const PGresult* result, PGconn* connection);

// Which server of a request's list of hosts `connection` reached ("PostgreSQL server
// HOST, port PORT"), so that the failures of a session that ended name it. Named
// by PgConnect for a list only: a request of one host names it already. Forgotten
// when the connection is finished; "" for a connection not named.
void PgNameServer(const PGconn* connection, const std::string& name);
std::string PgServerName(const PGconn* connection);
void PgForgetServer(const PGconn* connection);

// The five characters of the SQLSTATE, or "" when there is none.
std::string PgSqlState(const PGresult* result);

// True when the failure in `result` ended the session: the connection is lost,
// libpq has no answer of the server's (no SQLSTATE), or the server ended it (FATAL).
bool PgSessionEnded(const PGresult* result, PGconn* connection);

// True when `result` is a hot standby's cancelling (or ending) the session on
// `connection` because replaying the primary's changes needed what it held: rows
// that VACUUM removed, or a lock.
bool PgRecoveryConflict(const PGresult* result, PGconn* connection);

// True when `result`, the answer to a COMMIT that failed, is the server's own
// refusal, after which the transaction is rolled back (a deferred constraint, a
// serialization failure). False when the server did not say: no answer, the
// connection lost or ended by the server while it committed.
bool PgServerRolledBack(const PGresult* result);

// The failure for a COMMIT whose outcome is not known (PgServerRolledBack false, or
// a COMMIT cut short by the engine's own bound): the rows may be in `table` or not.
// `reason` says what happened, without a final period (PgReason, or the bound's).
Status PgUnknownOutcome(const std::string& reason, const std::string& table);

// The failure kind for a refusal: the server's privileges and a read-only
// transaction's refusals are not-permitted, anything else the system's.
FailureKind PgFailureKind(const std::string& sql_state);

}  // namespace lspx
