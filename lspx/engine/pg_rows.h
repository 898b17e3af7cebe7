// The rows of a PostgreSQL download: a table's through COPY ... TO STDOUT, a
// query's one row at a time. Both stream: memory does not grow with the rows.
#pragma once

#include <memory>
#include <string>

#include "pg_server.h"
#include "system.h"

namespace lspx {

// `connection` is in COPY OUT; `place` names the table in messages. The source
// borrows the connection, which must outlive it.
std::unique_ptr<RowSource> NewPgCopyRows(PGconn* connection, PgColumns columns,
                                         std::string place);

// `connection` has sent the query in single-row mode.
std::unique_ptr<RowSource> NewPgQueryRows(PGconn* connection, PgColumns columns,
                                          std::string place);

}  // namespace lspx
