// A prepared SQLite statement held until it goes out of scope, the one way every
// part of the SQLite kind prepares one, and SQLite's failures worded as statuses.
#pragma once

#include <sqlite3.h>

#include <string>

#include "engine/base/status.h"

namespace lspx {

// Owns one prepared statement, or none, and finalizes it when it goes.
class Statement {
 public:
  Statement() = default;
  // Takes ownership of `statement` (null: none).
  explicit Statement(sqlite3_stmt* statement) : statement_(statement) {}
  ~Statement() { sqlite3_finalize(statement_); }
  Statement(Statement&& other) noexcept : statement_(other.release()) {}
  Statement& operator=(Statement&& other) noexcept {
    reset(other.release());
    return *this;
  }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  sqlite3_stmt* get() const { return statement_; }
  // Gives up the statement without finalizing it: the caller finalizes it.
  sqlite3_stmt* release() {
    sqlite3_stmt* statement = statement_;
    statement_ = nullptr;
    return statement;
  }
  // Finalizes the statement held, and takes ownership of `statement`.
  void reset(sqlite3_stmt* statement = nullptr) {
    sqlite3_finalize(statement_);
    statement_ = statement;
  }

 private:
  sqlite3_stmt* statement_ = nullptr;
};

// Prepares the first statement of `sql` on `db` into *statement, finalizing what it
// held. Where `sql` holds only spaces and comments this succeeds and *statement
// holds none. On failure *statement holds none and the status (kSystem) has
// SQLite's message alone, as sqlite3_errmsg gives it; sqlite3_errcode still gives
// the code until the next call on `db`.
Status Prepare(sqlite3* db, const std::string& sql, Statement* statement);
// The same for the text `sql` up to its NUL, and *tail then points into it just past
// the statement prepared (where a next one would begin).
Status Prepare(sqlite3* db, const char* sql, Statement* statement, const char** tail);

// A text column of the current row; NULL (a file made or edited by hand may hold
// one) reads as empty.
std::string ColumnText(sqlite3_stmt* statement, int column);

// A kSystem failure "<what>: <SQLite's message for db's last call>.".
Status SqliteFailure(sqlite3* db, const std::string& what);

}  // namespace lspx
