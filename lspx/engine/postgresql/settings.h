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
  std::string ssl_mode;  // empty: libpq's default
  // The ways the server may check the password, as libpq's require_auth lists
  // them ("scram-sha-256,md5").
  std::string authentication = "scram-sha-256";
  int connect_timeout = 10;      // seconds to reach the server and sign on, in all
  int lock_timeout = 10;         // seconds to wait for a table's lock
  int statement_timeout = 3600;  // seconds a statement may run; 0: no bound
  // "PostgreSQL server HOST, port PORT, database DB", for messages.
  std::string Where() const;
  // Whether every host of Host (or libpq's default, its socket directory) is a
  // socket directory or a loopback address: the password then stays on this
  // machine.
  bool Local() const;
};

// Reads Host, Port, Database, SSLMode, Authentication, ConnectTimeout, LockTimeout
// and StatementTimeout. An unknown key, a missing Database, a bad value, or an
// SSLMode that asks for TLS through a socket directory (where libpq never uses
// it) fails with kRequestFile; *settings then holds some of the keys and is not
// to be used.
Status ReadPgSettings(const Request& request, PgSettings* settings);

}  // namespace lspx
