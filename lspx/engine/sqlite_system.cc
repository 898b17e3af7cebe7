#include "sqlite_system.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstring>

#include "ascii.h"
#include "profiles.h"

namespace lspx {

namespace {

bool IsProtectedTable(const std::string& name) {
  std::string lower = AsciiLower(name);
  return lower == kProfileTable || lower.rfind("sqlite_", 0) == 0;
}

// Introspection pragmas that a download query may use; every other pragma is refused.
bool IsReadingPragma(const char* name) {
  static const char* const kReading[] = {"table_info",    "table_xinfo", "index_list",
                                         "index_info",    "index_xinfo", "foreign_key_list",
                                         "collation_list"};
  for (const char* reading : kReading) {
    if (sqlite3_stricmp(name, reading) == 0) return true;
  }
  return false;
}

// What the statements of a signed-on profile may do: read any table but the profile
// table, and write only the upload's target.
struct Permissions {
  std::string writable;  // the upload's table; empty for a download
};

int Authorize(void* user, int action, const char* first, const char* /*second*/,
              const char* /*database*/, const char* /*trigger*/) {
  const Permissions* permissions = static_cast<const Permissions*>(user);
  switch (action) {
    case SQLITE_READ:
      return first != nullptr && sqlite3_stricmp(first, kProfileTable) == 0 ? SQLITE_DENY
                                                                             : SQLITE_OK;
    case SQLITE_SELECT:
    case SQLITE_FUNCTION:
    case SQLITE_RECURSIVE:
      return SQLITE_OK;
    case SQLITE_PRAGMA:
      return IsReadingPragma(first) ? SQLITE_OK : SQLITE_DENY;
    case SQLITE_INSERT:
    case SQLITE_DELETE:
      return !permissions->writable.empty() && first != nullptr &&
                     sqlite3_stricmp(first, permissions->writable.c_str()) == 0
                 ? SQLITE_OK
                 : SQLITE_DENY;
    case SQLITE_UPDATE:
      // SQLite's own bookkeeping when a table-valued pragma is first used; the
      // statements of a transfer never update (a download's only read).
      return first != nullptr && sqlite3_stricmp(first, "sqlite_master") == 0 ? SQLITE_OK
                                                                              : SQLITE_DENY;
    case SQLITE_TRANSACTION:
      return permissions->writable.empty() ? SQLITE_DENY : SQLITE_OK;
    default:
      // ATTACH, DETACH, UPDATE, schema changes ...: not for a transfer.
      return SQLITE_DENY;
  }
}

class SqliteRows : public RowSource {
 public:
  SqliteRows(sqlite3_stmt* statement, std::vector<Column> columns)
      : statement_(statement), columns_(std::move(columns)) {}
  ~SqliteRows() override { sqlite3_finalize(statement_); }

  const std::vector<Column>& columns() const override { return columns_; }
  bool Next(Status* status) override {
    int result = sqlite3_step(statement_);
    if (result == SQLITE_ROW) return true;
    if (result != SQLITE_DONE) {
      *status = Status::Failure(LSPX_E_SYSTEM,
                                std::string("Reading from the system failed: ") +
                                    sqlite3_errmsg(sqlite3_db_handle(statement_)) + ".");
    }
    return false;
  }
  CellKind Kind(int column) override {
    switch (sqlite3_column_type(statement_, column)) {
      case SQLITE_INTEGER: return kInteger;
      case SQLITE_FLOAT: return kReal;
      case SQLITE_TEXT: return kText;
      case SQLITE_BLOB: return kBlob;
      default: return kNull;
    }
  }
  int64_t Integer(int column) override { return sqlite3_column_int64(statement_, column); }
  double Real(int column) override { return sqlite3_column_double(statement_, column); }
  const char* Bytes(int column, size_t* length) override {
    const void* bytes = sqlite3_column_type(statement_, column) == SQLITE_BLOB
                            ? sqlite3_column_blob(statement_, column)
                            : sqlite3_column_text(statement_, column);
    *length = static_cast<size_t>(sqlite3_column_bytes(statement_, column));
    return static_cast<const char*>(bytes);
  }

 private:
  sqlite3_stmt* statement_;
  std::vector<Column> columns_;
};

class SqliteSink : public RowSink {
 public:
  SqliteSink(sqlite3* db, sqlite3_stmt* insert, std::vector<Column> columns)
      : db_(db), insert_(insert), columns_(std::move(columns)) {}
  ~SqliteSink() override {
    sqlite3_finalize(insert_);
    if (!committed_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  }

  const std::vector<Column>& columns() const override { return columns_; }
  Status Write(const Value* values, std::string_view arena) override {
    for (size_t i = 0; i < columns_.size(); ++i) {
      int index = static_cast<int>(i) + 1;
      const Value& value = values[i];
      int bound = SQLITE_OK;
      switch (value.kind) {
        case Value::kNull:
          bound = sqlite3_bind_null(insert_, index);
          break;
        case Value::kInteger:
          bound = sqlite3_bind_int64(insert_, index, value.integer);
          break;
        case Value::kReal:
          bound = sqlite3_bind_double(insert_, index, value.real);
          break;
        case Value::kText:
          // 64-bit lengths: text past SQLite's limit is refused, never cut.
          bound = sqlite3_bind_text64(insert_, index, arena.data() + value.offset,
                                      static_cast<sqlite3_uint64>(value.length), SQLITE_STATIC,
                                      SQLITE_UTF8);
          break;
        case Value::kBlob:
          // The empty blob is not NULL (bind_blob of no bytes may bind NULL).
          bound = value.length == 0
                      ? sqlite3_bind_zeroblob(insert_, index, 0)
                      : sqlite3_bind_blob64(insert_, index, arena.data() + value.offset,
                                            static_cast<sqlite3_uint64>(value.length),
                                            SQLITE_STATIC);
          break;
      }
      if (bound != SQLITE_OK) {
        return Status::Failure(LSPX_E_SYSTEM, "the system refused the value of column " +
                                                  columns_[i].name + ": " +
                                                  sqlite3_errstr(bound) + ".");
      }
    }
    int result = sqlite3_step(insert_);
    sqlite3_reset(insert_);
    if (result != SQLITE_DONE) {
      return Status::Failure(LSPX_E_SYSTEM, std::string("the system refused the row: ") +
                                                sqlite3_errmsg(db_) + ".");
    }
    return Status();
  }
  Status Commit() override {
    if (sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
      return Status::Failure(LSPX_E_SYSTEM, std::string("The system could not keep the rows: ") +
                                                sqlite3_errmsg(db_) + ".");
    }
    committed_ = true;
    return Status();
  }

 private:
  sqlite3* db_;
  sqlite3_stmt* insert_;
  std::vector<Column> columns_;
  bool committed_ = false;
};

class SqliteSystem : public System {
 public:
  SqliteSystem(sqlite3* db, std::string path, bool writable)
      : db_(db), path_(std::move(path)), writable_(writable) {}
  ~SqliteSystem() override { sqlite3_close_v2(db_); }

  Status SignOn(const std::string& profile, const std::string& password) override {
    bool accepted = false;
    Status status = CheckPassword(db_, profile, password, &accepted);
    if (!status.ok()) {
      return Status::Failure(status.code(), "System " + path_ + ": " + status.message());
    }
    if (!accepted) {
      return Status::Failure(
          E_ACCESSDENIED,
          "Sign-on to system " + path_ + " as profile " + profile +
              " was refused: the profile or its password is not valid. Check both; the "
              "system's administrator can set a new password with lspx-admin password.");
    }
    // From here on the profile reaches its data and nothing else.
    sqlite3_set_authorizer(db_, Authorize, &permissions_);
    return Status();
  }

  Status ReadTable(const Setting& table, std::unique_ptr<RowSource>* rows) override {
    std::vector<Column> columns;
    std::vector<std::string> order;
    Status status = TableColumns(table, &columns, &order, nullptr);
    if (!status.ok()) return status;
    std::string sql = "SELECT ";
    for (size_t i = 0; i < columns.size(); ++i) {
      sql += (i > 0 ? ", " : "") + QuoteIdentifier(columns[i].name);
    }
    sql += " FROM " + QuoteIdentifier(table.value) + " ORDER BY ";
    if (order.empty()) {
      sql += "rowid";
    } else {
      for (size_t i = 0; i < order.size(); ++i) sql += (i > 0 ? ", " : "") + QuoteIdentifier(order[i]);
    }
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
      return Failure(table.line, "table " + table.value + " cannot be read");
    }
    rows->reset(new SqliteRows(statement, std::move(columns)));
    return Status();
  }

  Status ReadQuery(const Setting& query, std::unique_ptr<RowSource>* rows) override {
    sqlite3_stmt* statement = nullptr;
    const char* tail = nullptr;
    int result = sqlite3_prepare_v2(db_, query.value.c_str(), -1, &statement, &tail);
    if (result != SQLITE_OK) {
      HRESULT code = result == SQLITE_AUTH ? LSPX_E_NOTALLOWED : LSPX_E_SYSTEM;
      return Status::Failure(code, "Query on line " + std::to_string(query.line) +
                                       " of the request cannot run: " + sqlite3_errmsg(db_) +
                                       ".");
    }
    if (statement == nullptr) {
      return Status::Failure(LSPX_E_REQUEST, "Query on line " + std::to_string(query.line) +
                                                 " holds no statement.");
    }
    std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> owned(statement, sqlite3_finalize);
    // One statement only, and one that reads.
    sqlite3_stmt* next = nullptr;
    bool more = tail != nullptr && *tail != '\0' &&
                (sqlite3_prepare_v2(db_, tail, -1, &next, nullptr) != SQLITE_OK ||
                 next != nullptr);
    sqlite3_finalize(next);
    if (more) {
      return Status::Failure(LSPX_E_NOTALLOWED, "Query on line " + std::to_string(query.line) +
                                                    " holds more than one statement; a "
                                                    "download runs one SELECT.");
    }
    if (!sqlite3_stmt_readonly(statement) || sqlite3_column_count(statement) == 0) {
      return Status::Failure(LSPX_E_NOTALLOWED, "Query on line " + std::to_string(query.line) +
                                                    " does not only read; a download "
                                                    "runs one SELECT.");
    }
    std::vector<Column> columns;
    for (int i = 0; i < sqlite3_column_count(statement); ++i) {
      Column column;
      const char* name = sqlite3_column_name(statement, i);
      const char* declared = sqlite3_column_decltype(statement, i);
      column.name = name != nullptr ? name : "";
      column.declared = declared != nullptr ? declared : "";
      column.type = ParseDeclaredType(column.declared);
      columns.push_back(column);
    }
    rows->reset(new SqliteRows(owned.release(), std::move(columns)));
    return Status();
  }

  Status WriteTable(const Setting& table, const std::vector<std::string>& names, bool replace,
                    std::unique_ptr<RowSink>* rows) override {
    if (!writable_) {
      return Status::Failure(LSPX_E_NOTALLOWED, "System " + path_ +
                                                    " was opened for a download, which "
                                                    "does not write.");
    }
    std::vector<Column> all;
    std::vector<std::string> order;
    std::vector<bool> writable;
    Status status = TableColumns(table, &all, &order, &writable);
    if (!status.ok()) return status;
    std::vector<Column> columns;
    if (names.empty()) {
      for (size_t i = 0; i < all.size(); ++i) {
        if (writable[i]) columns.push_back(all[i]);
      }
    } else {
      for (const std::string& name : names) {
        size_t i = 0;
        while (i < all.size() && sqlite3_stricmp(all[i].name.c_str(), name.c_str()) != 0) ++i;
        if (i == all.size() || !writable[i]) {
          return Status::Failure(LSPX_E_PCFILE, "the header names \"" + name +
                                                    "\", which is not a column of table " +
                                                    table.value + " that can be written.");
        }
        columns.push_back(all[i]);
      }
    }
    permissions_.writable = table.value;
    std::string sql = "INSERT INTO " + QuoteIdentifier(table.value) + " (";
    std::string values;
    for (size_t i = 0; i < columns.size(); ++i) {
      sql += (i > 0 ? ", " : "") + QuoteIdentifier(columns[i].name);
      values += i > 0 ? ", ?" : "?";
    }
    sql += ") VALUES (" + values + ")";
    sqlite3_stmt* insert = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &insert, nullptr) != SQLITE_OK) {
      return Failure(table.line, "table " + table.value + " cannot be written");
    }
    if (sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) {
      sqlite3_finalize(insert);
      return Failure(table.line, "table " + table.value + " cannot be written now");
    }
    // From here the sink owns the transaction: ending without Commit rolls it back.
    std::unique_ptr<SqliteSink> sink(new SqliteSink(db_, insert, std::move(columns)));
    if (replace) {
      std::string empty = "DELETE FROM " + QuoteIdentifier(table.value);
      if (sqlite3_exec(db_, empty.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
        return Failure(table.line, "table " + table.value + " cannot be emptied");
      }
    }
    *rows = std::move(sink);
    return Status();
  }

 private:
  Status Failure(int line, const std::string& what) {
    return Status::Failure(LSPX_E_SYSTEM, "System " + path_ + ": " + what + " (request line " +
                                              std::to_string(line) + "): " +
                                              sqlite3_errmsg(db_) + ".");
  }

  // The columns of `table`, the primary key columns in key order, and which columns
  // an insert can give (not generated ones).
  Status TableColumns(const Setting& table, std::vector<Column>* columns,
                      std::vector<std::string>* key, std::vector<bool>* writable) {
    if (IsProtectedTable(table.value)) {
      return Status::Failure(LSPX_E_NOTALLOWED, "Table " + table.value +
                                                    " (request line " +
                                                    std::to_string(table.line) +
                                                    ") is not open to transfers.");
    }
    sqlite3_stmt* statement = nullptr;
    // The authorizer installed at sign-on lets this reading pragma through.
    if (sqlite3_prepare_v2(db_, "SELECT name, type, \"notnull\", pk, hidden FROM "
                                "pragma_table_xinfo(?1)",
                           -1, &statement, nullptr) != SQLITE_OK) {
      return Failure(table.line, "the columns of table " + table.value + " cannot be read");
    }
    sqlite3_bind_text(statement, 1, table.value.c_str(), -1, SQLITE_TRANSIENT);
    std::vector<std::pair<int, std::string>> keyed;
    while (sqlite3_step(statement) == SQLITE_ROW) {
      Column column;
      column.name = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
      const unsigned char* declared = sqlite3_column_text(statement, 1);
      column.declared = declared != nullptr ? reinterpret_cast<const char*>(declared) : "";
      column.type = ParseDeclaredType(column.declared);
      column.not_null = sqlite3_column_int(statement, 2) != 0;
      int pk = sqlite3_column_int(statement, 3);
      int hidden = sqlite3_column_int(statement, 4);
      if (hidden == 1) continue;  // a virtual table's hidden column
      if (pk > 0) keyed.emplace_back(pk, column.name);
      if (writable != nullptr) writable->push_back(hidden == 0);
      columns->push_back(column);
    }
    sqlite3_finalize(statement);
    if (columns->empty()) {
      return Status::Failure(LSPX_E_SYSTEM, "System " + path_ + " has no table " +
                                                table.value + " (request line " +
                                                std::to_string(table.line) + ").");
    }
    std::sort(keyed.begin(), keyed.end());
    for (const auto& [position, name] : keyed) key->push_back(name);
    return Status();
  }

  sqlite3* db_;
  std::string path_;
  bool writable_;
  Permissions permissions_;
};

}  // namespace

std::string QuoteIdentifier(const std::string& name) {
  std::string quoted = "\"";
  for (char c : name) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

Status OpenSqliteSystem(const Request& request, std::unique_ptr<System>* system) {
  for (const auto& [key, setting] : request.system) {
    if (key != "database") {
      return Status::Failure(LSPX_E_REQUEST, RequestPlace(request, setting.line) +
                                                 "unknown key \"" + key +
                                                 "\" in [System]; a sqlite system has "
                                                 "Type and Database.");
    }
  }
  auto database = request.system.find("database");
  if (database == request.system.end() || database->second.value.empty()) {
    return Status::Failure(LSPX_E_REQUEST, RequestPlace(request, request.system_line) +
                                               "[System] has no Database; add \"Database = "
                                               "file\" for the SQLite system.");
  }
  std::string path = ResolveBesideRequest(request, database->second.value);
  int flags = (request.direction == Direction::kUpload ? SQLITE_OPEN_READWRITE
                                                       : SQLITE_OPEN_READONLY) |
              SQLITE_OPEN_NOMUTEX;
  sqlite3* db = nullptr;
  int result = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  if (result != SQLITE_OK) {
    std::string why = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(result);
    sqlite3_close_v2(db);
    return Status::Failure(LSPX_E_SYSTEM, RequestPlace(request, database->second.line) +
                                              "system " + path + " cannot be opened: " + why +
                                              ".");
  }
  sqlite3_busy_timeout(db, 5000);
  sqlite3_extended_result_codes(db, 1);
  system->reset(new SqliteSystem(db, path, request.direction == Direction::kUpload));
  return Status();
}

}  // namespace lspx
