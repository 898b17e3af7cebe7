// The ranges of a table's single integer key that several connections read: the
// COPY statement of each, in key order; and how many such connections the server
// has room for.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace lspx {

// The COPY statements of `count` ranges (fewer when the keys from `low` to `high`
// are fewer) that together hold every row of `select`, a SELECT of the table's
// columns without WHERE or ORDER BY, in order of `key` (quoted).
std::vector<std::string> PgRangeStatements(const std::string& select,
                                           const std::string& key, int64_t low,
                                           int64_t high, size_t count);

// The server's connection slots as a role without privileges sees them.
struct PgSlots {
  int64_t most = 0;      // max_connections
  int64_t reserved = 0;  // superuser_reserved_connections, and reserved_connections
  int64_t in_use = 0;    // sessions of any role (other roles' counted whatever they are)
};

// The statement that reads PgSlots: one row of max_connections,
// superuser_reserved_connections, reserved_connections (NULL before
// PostgreSQL 16) and the sessions in use.
extern const char kPgSlotsStatement[];

// The session's advisory lock that one transfer at a time holds while it counts
// the slots and signs its readers on (otherwise transfers starting together all
// count the same free slots), and its release.
extern const char kPgAdmitStatement[];
extern const char kPgAdmittedStatement[];

// How many of `wanted` readers to open beside the signed-on connection: none
// unless at least two fit while the slots left free stay at least a fifth of the
// server's (at least 4), for the sign-on of other transfers.
size_t PgReadersWithRoom(const PgSlots& slots, size_t wanted);

// How many readers a download of a large table wants on `cores` cores (those the
// process may run on): none on one or two, which the server shares; from three a
// quarter of them, two to four.
size_t PgRangeReaders(size_t cores);

// Whether `host`, as PQhost() gives a connection's, is this machine: a socket
// directory, an abstract socket, localhost or a loopback address. Its server's
// processes then run on the cores this process may use. False for null.
bool PgHostOnThisMachine(const char* host);

}  // namespace lspx
