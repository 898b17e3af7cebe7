#include "engine/sqlite/statement.h"

namespace lspx {

Status Prepare(sqlite3* db, const std::string& sql, Statement* statement) {
  return Prepare(db, sql.c_str(), statement, nullptr);
}

Status Prepare(sqlite3* db, const char* sql, Statement* statement, const char** tail) {
  // Finalized first: finalizing after the prepare could put its own text in
  // sqlite3_errmsg.
  statement->reset();
  sqlite3_stmt* prepared = nullptr;  // stays null on failure
  int result = sqlite3_prepare_v2(db, sql, -1, &prepared, tail);
  statement->reset(prepared);
  if (result != SQLITE_OK)
    return Status::Failure(FailureKind::kSystem, sqlite3_errmsg(db));
  return Status();
}

Status SqliteFailure(sqlite3* db, const std::string& what) {
  return Status::Failure(FailureKind::kSystem, what + ": " + sqlite3_errmsg(db) + ".");
}

std::string ColumnText(sqlite3_stmt* statement, int column) {
  const unsigned char* text = sqlite3_column_text(statement, column);
  return text != nullptr ? reinterpret_cast<const char*>(text) : std::string();
}

}  // namespace lspx
