#include "engine/sqlite/transaction.h"

#include <sqlite3.h>

#include "engine/sqlite/statement.h"

namespace lspx {

namespace {

Status Failed(sqlite3* db) {
  return SqliteFailure(db, "The profile table cannot be changed");
}

}  // namespace

Status InOneTransaction(sqlite3* db, const std::function<Status()>& change) {
  // IMMEDIATE: the write lock from the start, so that what the change reads first
  // (a profile's existence) still holds when it writes.
  if (sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) {
    return Failed(db);
  }
  Status status = change();
  if (status.ok() && sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
    status = Failed(db);
  }
  if (!status.ok()) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
  return status;
}

}  // namespace lspx
