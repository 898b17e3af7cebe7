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
// already exists"), without a final period.
std::string PgReason(const PGresult* result, PGconn* connection);

// The five characters of the SQLSTATE, or "" when there is none.
std::string PgSqlState(const PGresult* result);

// The failure kind for a refusal: the server's privileges and a read-only
// transaction's refusals are not-permitted, anything else the system's.
FailureKind PgFailureKind(const std::string& sql_state);

}  // namespace lspx
