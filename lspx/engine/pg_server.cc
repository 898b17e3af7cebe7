/*
 * Turns what libpq reports about a failure into one-line text and a failure kind. PgReason passes
 * what it takes from libpq through PgOneLine, which drops closing periods, so callers end the
 * sentence themselves. PgSqlState yields the code that PgFailureKind sorts; a failure without one
 * counts as kSystem.
 */
#include "pg_server.h"

#include "pg_watch.h"

namespace lspx {

// A run of breaks and tabs becomes one space, and none at the start: "lost\n\tretry.\n" gives
// "lost retry".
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

std::string PgReason(const PGresult* result, PGconn* connection) {
  // The failure of a connection cut for its bound is the bound's, whatever libpq
  // made of the closed socket.
  if (connection != nullptr && PgWaitCut(connection)) return PgCutReason(connection);
  const char* primary =
      result != nullptr ? PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY) : nullptr;
  if (primary == nullptr) {
    std::string message =
        PgOneLine(connection != nullptr ? PQerrorMessage(connection) : "");
    return message.empty() ? "the connection to the server was lost" : message;
  }
  std::string reason = PgOneLine(primary);
  // A primary message was found, so result is not null here.
  const char* detail = PQresultErrorField(result, PG_DIAG_MESSAGE_DETAIL);
  if (detail != nullptr) reason += ": " + PgOneLine(detail);
  return reason;
}

std::string PgSqlState(const PGresult* result) {
  const char* state =
      result != nullptr ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
  return state != nullptr ? state : "";
}

FailureKind PgFailureKind(const std::string& sql_state) {
  // 42501 insufficient privilege; 25006 a write in a read-only transaction.
  if (sql_state == "42501" || sql_state == "25006") return FailureKind::kNotPermitted;
  return FailureKind::kSystem;
}

}  // namespace lspx
