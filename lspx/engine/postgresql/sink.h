// The rows of a PostgreSQL upload, streamed with COPY ... FROM STDIN inside the
// upload's transaction. The server checks what the engine does not and may refuse
// a row at any time; the refusal is known at Commit, which names its row.
// With a wire form for every column the rows go in COPY's binary format, which
// spares the server parsing them; otherwise in its text format.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/core/system.h"
#include "engine/postgresql/binary.h"
#include "engine/postgresql/server.h"

namespace lspx {

// `connection` is in COPY IN inside an open transaction, which the sink owns: its
// end without Commit rolls the transaction back. The sink borrows the connection,
// which must outlive it. `table` names it in messages, and
// `relation` is its name as the server's own messages give it (pg_class.relname).
// `wires` is empty for the text format, else one for each column, as the COPY
// statement said (FORMAT binary).
std::unique_ptr<RowSink> NewPgCopySink(PGconn* connection, std::vector<Column> columns,
                                       std::vector<PgCell> cells,
                                       std::vector<PgWire> wires, std::string table,
                                       std::string relation);

}  // namespace lspx
