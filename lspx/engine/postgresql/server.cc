#include "engine/postgresql/server.h"

#include <cstring>
#include <map>
#include <mutex>

#include "engine/postgresql/context.h"
#include "engine/postgresql/watch.h"

namespace lspx {

std::string PgOneLine(const char* text) {
  std::string line;
  for (const char* p = text != nullptr ? text : ""; *p != '\0'; ++p) {
    if (*p == '\n' || *p == '\r' || *p == '\t') {
      if (!line.empty() && line.back() != ' ') line += ' ';
    } else {
      line += *p;
    }
  }
  while (!line.empty() && (line.back() == ' ' || line.back() == '.')) line.pop_back();
  return line;
}

namespace {

// The names of connections that PgNameServer gave, for any thread's messages.
struct ServerNames {
  std::mutex mutex;
  std::map<const PGconn*, std::string> names;
};

ServerNames& TheServerNames() {
  static ServerNames* names = new ServerNames;
  return *names;
}

std::string Reason(const PGresult* result, PGconn* connection) {
  // The failure of a connection cut for its bound is the bound's, whatever libpq
  // made of the closed socket.
  if (connection != nullptr && PgWaitCut(connection)) return PgCutReason(connection);
  const char* primary =
      result != nullptr ? PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY) : nullptr;
  if (primary == nullptr) {
    // libpq's message may hold a server's refusal of the engine's statement, with
    // the statement and a caret under it: only the words go on.
    std::string message = PgOneLine(
        PgMessageAlone(connection != nullptr ? PQerrorMessage(connection) : "").c_str());
    return message.empty() ? "the connection to the server was lost" : message;
  }
  std::string reason = PgOneLine(primary);
  const char* detail = PQresultErrorField(result, PG_DIAG_MESSAGE_DETAIL);
  if (detail != nullptr) reason += ": " + PgOneLine(detail);
  return reason;
}

}  // namespace

void PgNameServer(const PGconn* connection, const std::string& name) {
  ServerNames& names = TheServerNames();
  std::lock_guard<std::mutex> lock(names.mutex);
  names.names[connection] = name;
}

std::string PgServerName(const PGconn* connection) {
  ServerNames& names = TheServerNames();
  std::lock_guard<std::mutex> lock(names.mutex);
  auto found = names.names.find(connection);
  return found == names.names.end() ? "" : found->second;
}

void PgForgetServer(const PGconn* connection) {
  ServerNames& names = TheServerNames();
  std::lock_guard<std::mutex> lock(names.mutex);
  names.names.erase(connection);
}

std::string PgReason(const PGresult* result, PGconn* connection) {
  std::string reason = Reason(result, connection);
  if (connection == nullptr || !PgSessionEnded(result, connection)) return reason;
  std::string name = PgServerName(connection);
  return name.empty() ? reason : reason + " (" + name + ")";
}

std::string PgSqlState(const PGresult* result) {
  const char* state =
      result != nullptr ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
  return state != nullptr ? state : "";
}

bool PgSessionEnded(const PGresult* result, PGconn* connection) {
  if (PQstatus(connection) == CONNECTION_BAD || PgSqlState(result).empty()) return true;
  const char* severity = PQresultErrorField(result, PG_DIAG_SEVERITY_NONLOCALIZED);
  return severity != nullptr && std::strcmp(severity, "ERROR") != 0;
}

bool PgRecoveryConflict(const PGresult* result, PGconn* connection) {
  // The standby's code for it is 40001, which a read-only REPEATABLE READ
  // transaction gets for nothing else there; servers since 14 tell the client that
  // they are a hot standby (in_hot_standby), whatever the language of messages.
  if (connection == nullptr || PgSqlState(result) != "40001") return false;
  const char* standby = PQparameterStatus(connection, "in_hot_standby");
  return standby != nullptr && std::strcmp(standby, "on") == 0;
}

bool PgServerRolledBack(const PGresult* result) {
  if (result == nullptr || PQresultStatus(result) != PGRES_FATAL_ERROR) return false;
  std::string state = PgSqlState(result);
  const char* severity = PQresultErrorField(result, PG_DIAG_SEVERITY_NONLOCALIZED);
  // libpq's own errors have no SQLSTATE; FATAL and PANIC end the session, maybe
  // after the commit was recorded; class 08 is the connection's, 57P the server
  // stopping, 40003 a statement whose completion is unknown.
  return !state.empty() && severity != nullptr && std::strcmp(severity, "ERROR") == 0 &&
         state.compare(0, 2, "08") != 0 && state.compare(0, 3, "57P") != 0 &&
         state != "40003";
}

Status PgUnknownOutcome(const std::string& reason, const std::string& table) {
  return Status::Failure(
      FailureKind::kSystem,
      "The system did not confirm the upload's commit: " + reason +
          ". Whether the rows were written to table " + table +
          " is not known: check the table before running the transfer again, which "
          "could add them twice.");
}

FailureKind PgFailureKind(const std::string& sql_state) {
  // 42501 insufficient privilege; 25006 a write in a read-only transaction.
  if (sql_state == "42501" || sql_state == "25006") return FailureKind::kNotPermitted;
  return FailureKind::kSystem;
}

}  // namespace lspx
