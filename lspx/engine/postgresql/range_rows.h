// A table's rows read by several connections at once, each through COPY ... TO
// STDOUT of ranges of its single integer primary key, all in one snapshot that the
// first connection's transaction exported. A thread per connection reads and
// splits its ranges' rows into blocks; the download takes the blocks in range
// order, so the rows come in key order, as one statement would give them.
// Memory is a few blocks per connection, whatever the rows.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/postgresql/rows.h"
#include "engine/postgresql/server.h"

namespace lspx {

// Reads `statements` in order, statement i on connections[i % size]. The source owns
// the connections, each inside a transaction with the same snapshot, and finishes
// them and ends its threads when it goes, at the end, on a failure or earlier.
// `place` names the table in messages.
std::unique_ptr<RowSource> NewPgRangeRows(std::vector<PGconn*> connections,
                                          std::vector<std::string> statements,
                                          PgColumns columns, std::string place);

}  // namespace lspx
