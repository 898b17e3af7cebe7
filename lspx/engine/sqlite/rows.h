// The rows of a SQLite statement as a download's source, the statement's own (it is
// finalized with them). Used by one thread at a time, as its connection is.
#pragma once

#include <sqlite3.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "engine/base/status.h"
#include "engine/core/system.h"
#include "engine/sqlite/statement.h"

namespace lspx {

// A step that failed on `db` while reading rows.
inline Status ReadFailure(sqlite3* db) {
  return SqliteFailure(db, "Reading from the system failed");
}

class SqliteRows : public RowSource {
 public:
  // Takes ownership of `statement`, which must hold one. `refusal` tells why, when
  // the authorizer refuses what a step reaches (a table-valued pragma checks its
  // argument only then).
  SqliteRows(Statement statement, std::vector<Column> columns,
             std::function<Status()> refusal)
      : statement_(std::move(statement)),
        columns_(std::move(columns)),
        refusal_(std::move(refusal)),
        values_(static_cast<size_t>(sqlite3_column_count(statement_.get())), nullptr) {}

  // The statement, to be reset and bound again for more rows.
  sqlite3_stmt* statement() const { return statement_.get(); }

  const std::vector<Column>& columns() const override { return columns_; }
  bool Next(Status* status) override {
    int result = sqlite3_step(statement_.get());
    std::fill(values_.begin(), values_.end(), nullptr);
    if (result == SQLITE_ROW) return true;
    if ((result & 0xff) == SQLITE_AUTH) {
      *status = refusal_();
    } else if (result != SQLITE_DONE) {
      *status = ReadFailure(sqlite3_db_handle(statement_.get()));
    }
    return false;
  }
  // A cell is looked up once, by Kind; its value is then read from what that found.
  // The connection is this thread's alone while it reads (it has no mutex), so the
  // row's values may be read directly.
  CellKind Kind(int column) override {
    switch (sqlite3_value_type(Value(column))) {
      case SQLITE_INTEGER:
        return kInteger;
      case SQLITE_FLOAT:
        return kReal;
      case SQLITE_TEXT:
        return kText;
      case SQLITE_BLOB:
        return kBlob;
      default:
        return kNull;
    }
  }
  // Each cell's type is asked once, and only for its value of that type.
  void ReadCells(Cell* cells) override {
    for (size_t i = 0; i < columns_.size(); ++i) {
      sqlite3_value* value = sqlite3_column_value(statement_.get(), static_cast<int>(i));
      Cell& cell = cells[i];
      switch (sqlite3_value_type(value)) {
        case SQLITE_INTEGER:
          cell.kind = kInteger;
          cell.integer = sqlite3_value_int64(value);
          break;
        case SQLITE_FLOAT:
          cell.kind = kReal;
          cell.real = sqlite3_value_double(value);
          break;
        case SQLITE_TEXT:
          cell.kind = kText;
          cell.bytes = reinterpret_cast<const char*>(sqlite3_value_text(value));
          cell.length = static_cast<size_t>(sqlite3_value_bytes(value));
          break;
        case SQLITE_BLOB:
          cell.kind = kBlob;
          cell.bytes = static_cast<const char*>(sqlite3_value_blob(value));
          cell.length = static_cast<size_t>(sqlite3_value_bytes(value));
          break;
        default:
          cell.kind = kNull;
          break;
      }
    }
  }
  int64_t Integer(int column) override { return sqlite3_value_int64(Value(column)); }
  double Real(int column) override { return sqlite3_value_double(Value(column)); }
  const char* Bytes(int column, size_t* length) override {
    sqlite3_value* value = Value(column);
    const void* bytes = sqlite3_value_type(value) == SQLITE_BLOB
                            ? sqlite3_value_blob(value)
                            : sqlite3_value_text(value);
    *length = static_cast<size_t>(sqlite3_value_bytes(value));
    return static_cast<const char*>(bytes);
  }

 private:
  sqlite3_value* Value(int column) {
    sqlite3_value*& value = values_[static_cast<size_t>(column)];
    if (value == nullptr) value = sqlite3_column_value(statement_.get(), column);
    return value;
  }

  Statement statement_;
  std::vector<Column> columns_;
  std::function<Status()> refusal_;
  std::vector<sqlite3_value*> values_;  // the current row's cells looked up so far
};

}  // namespace lspx
