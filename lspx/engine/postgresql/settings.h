// The [System] keys of a PostgreSQL system, read and checked before anything
// connects.
#pragma once

#include <string>

#include "engine/core/request.h"

namespace lspx {

struct PgSettings {
  std::string host;  // a host name, an address or a socket directory; empty: libpq's
  std::string port = "5432";
  std::string database;
  std::string ssl_mode;      // empty: libpq's default
  int connect_timeout = 10;  // seconds to reach the server and sign on
  int lock_timeout = 10;     // seconds to wait for a table's lock
  // "PostgreSQL server HOST, port PORT, database DB", for messages.
  std::string Where() const;
};

// Reads Host, Port, Database, SSLMode, ConnectTimeout and LockTimeout. An unknown
// key, a missing Database or a bad value fails with kRequestFile.
Status ReadPgSettings(const Request& request, PgSettings* settings);

}  // namespace lspx
