// The [System] keys of a PostgreSQL system, read and checked before anything
// connects.
#pragma once

#include <string>
#include <vector>

#include "engine/core/request.h"

namespace lspx {

struct PgSettings {
  // A host name, an address or a socket directory, or a list of them separated by
  // commas, tried in turn; empty: libpq's.
  std::string host;
  // One port for every host, or one for each host, separated by commas.
  std::string port = "5432";
  std::string database;
  std::string ssl_mode;  // empty: libpq's default
  // The ways the server may check the password, as libpq's require_auth lists
  // them ("scram-sha-256,md5").
  std::string authentication = "scram-sha-256";
  int connect_timeout = 10;      // seconds to reach the server and sign on, in all
  int lock_timeout = 10;         // seconds to wait for a table's lock
  int statement_timeout = 3600;  // seconds a statement may run; 0: no bound
  // libpq's target_session_attrs: which server of the hosts a transfer takes.
  // An upload's is read-write unless the request says primary or any.
  std::string target_session_attrs = "any";
  // "PostgreSQL server HOST, port PORT, database DB", for messages; a list of
  // hosts as the request gives it, with "ports" for a list of ports.
  std::string Where() const;
  // Where() without the database.
  std::string Server() const;
  // Whether Host names more than one host.
  bool HostList() const;
  // These settings once for each host of Host, in its order, with its port
  // (Port's one for all, or its own).
  std::vector<PgSettings> EachHost() const;
  // Whether every host of Host (or libpq's default, its socket directory) is a
  // socket directory or a loopback address: the password then stays on this
  // machine.
  bool Local() const;
};

// Reads Host, Port, Database, SSLMode, Authentication, ConnectTimeout, LockTimeout,
// StatementTimeout and TargetSessionAttrs. An unknown key, a missing Database, a
// bad value, an empty host in a list, a count of ports that is neither one nor the
// count of hosts, an upload that would take a standby's session, or an SSLMode
// that asks for TLS through a socket directory (where libpq never uses it) fails
// with kRequestFile; *settings then holds some of the keys and is not to be used.
Status ReadPgSettings(const Request& request, PgSettings* settings);

}  // namespace lspx
