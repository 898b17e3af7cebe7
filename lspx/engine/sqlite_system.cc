#include "sqlite_system.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>

#include "advice.h"
#include "ascii.h"
#include "grants.h"
#include "identifier.h"
#include "profiles.h"
#include "same_file.h"
#include "sqlite_access.h"
#include "sqlite_ranges.h"
#include "sqlite_rows.h"

namespace lspx {

namespace {

// Rows go in through one statement of many rows where that keeps each row's fate
// its own (see WriteTable), else one row a statement.
class SqliteSink : public RowSink {
 public:
  SqliteSink(sqlite3* db, sqlite3_stmt* insert, sqlite3_stmt* many, size_t rows_per_many,
             std::vector<Column> columns)
      : db_(db),
        insert_(insert),
        many_(many),
        rows_per_many_(rows_per_many),
        columns_(std::move(columns)) {}
  ~SqliteSink() override {
    sqlite3_finalize(insert_);
    sqlite3_finalize(many_);
    if (!committed_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  }

  const std::vector<Column>& columns() const override { return columns_; }
  Status Write(const Value* values, std::string_view arena) override {
    Status status = Bind(insert_, 0, values, arena);
    if (!status.ok()) {
      sqlite3_clear_bindings(insert_);
      return status;
    }
    int result = sqlite3_step(insert_);
    sqlite3_reset(insert_);
    if (result != SQLITE_DONE) {
      return Status::Failure(
          FailureKind::kSystem,
          std::string("the system refused the row: ") + sqlite3_errmsg(db_) + ".");
    }
    return Status();
  }

  Status WriteRows(const Value* values, size_t count, std::string_view arena,
                   size_t* refused) override {
    size_t width = columns_.size();
    size_t done = 0;
    while (many_ != nullptr && count - done >= rows_per_many_) {
      const Value* chunk = values + done * width;
      if (WriteMany(chunk, arena)) {
        done += rows_per_many_;
        continue;
      }
      if (sqlite3_get_autocommit(db_)) {
        // The system gave up the whole transaction (a full disk ...): nothing is
        // kept, and no row can be tried alone.
        *refused = done;
        return Status::Failure(
            FailureKind::kSystem,
            std::string("the system refused the row: ") + sqlite3_errmsg(db_) + ".");
      }
      // The statement took back all its rows; each again alone names the refused one.
      for (size_t i = 0; i < rows_per_many_; ++i) {
        Status status = Write(chunk + i * width, arena);
        if (!status.ok()) {
          *refused = done + i;
          return status;
        }
      }
      done += rows_per_many_;
    }
    for (; done < count; ++done) {
      Status status = Write(values + done * width, arena);
      if (!status.ok()) {
        *refused = done;
        return status;
      }
    }
    return Status();
  }

  Status Commit() override {
    if (sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
      return Status::Failure(FailureKind::kSystem,
                             std::string("The system could not keep the rows: ") +
                                 sqlite3_errmsg(db_) + ".");
    }
    committed_ = true;
    return Status();
  }

 private:
  // Binds one row's values from parameter `first` + 1 on.
  Status Bind(sqlite3_stmt* statement, int first, const Value* values,
              std::string_view arena) {
    for (size_t i = 0; i < columns_.size(); ++i) {
      int index = first + static_cast<int>(i) + 1;
      const Value& value = values[i];
      int bound = SQLITE_OK;
      switch (value.kind) {
        case Value::kNull:
          bound = sqlite3_bind_null(statement, index);
          break;
        case Value::kInteger:
          bound = sqlite3_bind_int64(statement, index, value.integer);
          break;
        case Value::kReal:
          bound = sqlite3_bind_double(statement, index, value.real);
          break;
        case Value::kText:
          // 64-bit lengths: text past SQLite's limit is refused, never cut.
          bound = sqlite3_bind_text64(statement, index, arena.data() + value.offset,
                                      static_cast<sqlite3_uint64>(value.length),
                                      SQLITE_STATIC, SQLITE_UTF8);
          break;
        case Value::kBlob:
          // The empty blob is not NULL (bind_blob of no bytes may bind NULL).
          bound = value.length == 0
                      ? sqlite3_bind_zeroblob(statement, index, 0)
                      : sqlite3_bind_blob64(statement, index, arena.data() + value.offset,
                                            static_cast<sqlite3_uint64>(value.length),
                                            SQLITE_STATIC);
          break;
      }
      if (bound != SQLITE_OK) {
        return Status::Failure(FailureKind::kSystem,
                               "the system refused the value of column " +
                                   columns_[i].name + ": " + sqlite3_errstr(bound) + ".");
      }
    }
    return Status();
  }

  // One statement of rows_per_many_ rows; false when it was refused (a value that
  // cannot be bound included), and then it wrote nothing.
  bool WriteMany(const Value* values, std::string_view arena) {
    size_t width = columns_.size();
    for (size_t row = 0; row < rows_per_many_; ++row) {
      if (!Bind(many_, static_cast<int>(row * width), values + row * width, arena).ok()) {
        sqlite3_clear_bindings(many_);
        return false;
      }
    }
    int result = sqlite3_step(many_);
    sqlite3_reset(many_);
    return result == SQLITE_DONE;
  }

  sqlite3* db_;
  sqlite3_stmt* insert_;
  sqlite3_stmt* many_;  // null: one row a statement
  size_t rows_per_many_;
  std::vector<Column> columns_;
  bool committed_ = false;
};

// A name of the rowid that no column of the table takes (a column may be called
// rowid, and then that name is the column); null when the columns take all three.
const char* RowidName(const std::vector<Column>& columns) {
  for (const char* name : {"rowid", "_rowid_", "oid"}) {
    bool taken = false;
    for (const Column& column : columns)
      taken = taken || sqlite3_stricmp(column.name.c_str(), name) == 0;
    if (!taken) return name;
  }
  return nullptr;
}

class SqliteSystem : public System {
 public:
  SqliteSystem(sqlite3* db, std::string path, std::optional<FileId> file, bool writable,
               Catalog catalog)
      : db_(db),
        path_(std::move(path)),
        file_(file),
        writable_(writable),
        catalog_(std::move(catalog)) {}
  ~SqliteSystem() override { sqlite3_close_v2(db_); }

  std::vector<std::string> Files() const override { return {path_}; }

  Status SignOn(const std::string& profile, const std::string& password) override {
    bool accepted = false;
    Status status = CheckPassword(db_, profile, password, &accepted);
    if (!status.ok()) {
      return Status::Failure(status.kind(), "System " + path_ + ": " + status.message());
    }
    if (!accepted) {
      return Status::Failure(
          FailureKind::kSignOnRefused,
          "Sign-on to system " + path_ + " as profile " + profile +
              " was refused: the profile or its password is not valid. Check both; the "
              "system's administrator can set a new password with lspx-admin password.");
    }
    Grants grants;
    if (!(status = LoadGrants(db_, profile, &grants)).ok()) {
      return Status::Failure(status.kind(), "System " + path_ + ": " + status.message());
    }
    // From here on the profile reaches what it was granted and nothing else.
    profile_ = profile;
    access_ = std::make_unique<Access>(&catalog_, std::move(grants));
    access_->Install(db_);
    return Status();
  }

  Status ReadTable(const Setting& table, std::unique_ptr<RowSource>* rows) override {
    std::vector<Column> columns;
    std::vector<std::string> order;
    Status status = TableToRead(table, &columns, &order);
    if (!status.ok()) return status;
    std::string sql = "SELECT ";
    for (size_t i = 0; i < columns.size(); ++i) {
      sql += (i > 0 ? ", " : "") + QuoteIdentifier(columns[i].name);
    }
    sql += " FROM " + QuoteIdentifier(table.value);
    const char* rowid = RowidName(columns);
    const Catalog::Object* object = catalog_.Find(table.value);
    if (!order.empty()) {
      sql += " ORDER BY ";
      for (size_t i = 0; i < order.size(); ++i)
        sql += (i > 0 ? ", " : "") + QuoteIdentifier(order[i]);
    } else if (rowid != nullptr) {
      sql += std::string(" ORDER BY ") + rowid;
    } else if (object != nullptr && object->kind == Catalog::kTable) {
      // Columns take every name of the rowid: a scan of the table itself, without an
      // index, visits its rows in rowid order.
      sql += " NOT INDEXED";
    }
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
      return Failure(table.line, "table " + table.value + " cannot be read");
    }
    rows->reset(new SqliteRows(statement, std::move(columns), [this, table] {
      return Refusal("Table " + table.value + " (request line " +
                     std::to_string(table.line) + ")");
    }));
    return Status();
  }

  // Shared between readers only where the table comes down in rowid order and two
  // or more readers see the state this connection does; ReadTable reads it otherwise.
  Status ReadTableInRanges(const Setting& table, size_t readers,
                           std::unique_ptr<TableRanges>* ranges) override {
    ranges->reset();
    if (readers < 2) return Status();
    std::vector<Column> columns;
    std::vector<std::string> order;
    Status status = TableToRead(table, &columns, &order);
    if (!status.ok()) return status;
    if (!ReadsInRowidOrder(db_, access_.get(), catalog_, table.value, columns, order))
      return Status();
    std::unique_ptr<SqliteRanges> started;
    status = SqliteRanges::Start(db_, table.value, std::move(columns), &started);
    if (!status.ok() || started == nullptr) return status;
    if (!file_ || started->OpenReaders(path_, *file_, &catalog_, readers) < 2)
      return Status();
    *ranges = std::move(started);
    return Status();
  }

  Status ReadQuery(const Setting& query, std::unique_ptr<RowSource>* rows) override {
    sqlite3_stmt* statement = nullptr;
    const char* tail = nullptr;
    std::string place = "Query on line " + std::to_string(query.line) + " of the request";
    access_->Clear();
    int result = sqlite3_prepare_v2(db_, query.value.c_str(), -1, &statement, &tail);
    // A refused function shows as a plain error, so the authorizer's record decides.
    if (result != SQLITE_OK && access_->reason() != Access::kNone) return Refusal(place);
    if (result != SQLITE_OK) {
      return Status::Failure(FailureKind::kSystem,
                             place + " cannot run: " + sqlite3_errmsg(db_) + ".");
    }
    if (statement == nullptr) {
      return Status::Failure(
          FailureKind::kRequestFile,
          "Query on line " + std::to_string(query.line) + " holds no statement.");
    }
    std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> owned(statement,
                                                                sqlite3_finalize);
    // One statement only, and one that reads.
    sqlite3_stmt* next = nullptr;
    bool more = tail != nullptr && *tail != '\0' &&
                (sqlite3_prepare_v2(db_, tail, -1, &next, nullptr) != SQLITE_OK ||
                 next != nullptr);
    sqlite3_finalize(next);
    if (more) {
      return Status::Failure(FailureKind::kNotPermitted,
                             "Query on line " + std::to_string(query.line) +
                                 " holds more than one statement; a download runs one "
                                 "statement that only reads.");
    }
    // (A statement that only reads and gives no columns is the download's to refuse.)
    if (!sqlite3_stmt_readonly(statement)) return Refusal(place, Access::kWrites);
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
    rows->reset(new SqliteRows(owned.release(), std::move(columns),
                               [this, place] { return Refusal(place); }));
    return Status();
  }

  Status WriteTable(const Setting& table, const std::vector<std::string>& names,
                    bool replace, std::unique_ptr<RowSink>* rows) override {
    if (!writable_) {
      return Status::Failure(FailureKind::kNotPermitted,
                             "System " + path_ +
                                 " was opened for a download, which "
                                 "does not write.");
    }
    Status status = Reachable(table, Way::kUpload);
    if (!status.ok()) return status;
    std::vector<Column> all;
    std::vector<std::string> order;
    std::vector<bool> writable;
    status = TableColumns(table, &all, &order, &writable);
    if (!status.ok()) return status;
    std::vector<Column> columns;
    if (names.empty()) {
      for (size_t i = 0; i < all.size(); ++i) {
        if (writable[i]) columns.push_back(all[i]);
      }
    } else {
      for (const std::string& name : names) {
        size_t i = 0;
        while (i < all.size() && sqlite3_stricmp(all[i].name.c_str(), name.c_str()) != 0)
          ++i;
        if (i == all.size() || !writable[i]) {
          return Status::Failure(FailureKind::kPcFile,
                                 "the header names \"" + name +
                                     "\", which is not a column of table " + table.value +
                                     " that can be written.");
        }
        columns.push_back(all[i]);
      }
    }
    access_->SetWritable(table.value);
    std::string sql = "INSERT INTO " + QuoteIdentifier(table.value) + " (";
    std::string values;
    for (size_t i = 0; i < columns.size(); ++i) {
      sql += (i > 0 ? ", " : "") + QuoteIdentifier(columns[i].name);
      values += i > 0 ? ", ?" : "?";
    }
    sqlite3_stmt* insert = nullptr;
    if (sqlite3_prepare_v2(db_, (sql + ") VALUES (" + values + ")").c_str(), -1, &insert,
                           nullptr) != SQLITE_OK) {
      return Failure(table.line, "table " + table.value + " cannot be written");
    }
    // Many rows a statement, where a refused statement takes back all its rows so
    // that they can be tried again one by one: not where a FAIL or ROLLBACK conflict
    // or trigger could keep some of them or end the transaction.
    size_t per = std::min<size_t>(
        kRowsPerStatement,
        static_cast<size_t>(sqlite3_limit(db_, SQLITE_LIMIT_VARIABLE_NUMBER, -1)) /
            columns.size());
    sqlite3_stmt* many = nullptr;
    if (per > 1 && !catalog_.resolves_by_fail_or_rollback) {
      std::string all = sql + ") VALUES (" + values + ")";
      for (size_t i = 1; i < per; ++i) all += ", (" + values + ")";
      if (sqlite3_prepare_v2(db_, all.c_str(), -1, &many, nullptr) != SQLITE_OK)
        many = nullptr;
    }
    if (sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) {
      sqlite3_finalize(insert);
      sqlite3_finalize(many);
      return Failure(table.line, "table " + table.value + " cannot be written now");
    }
    // From here the sink owns the transaction: ending without Commit rolls it back.
    std::unique_ptr<SqliteSink> sink(
        new SqliteSink(db_, insert, many, many != nullptr ? per : 0, std::move(columns)));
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
  static constexpr size_t kRowsPerStatement = 64;

  Status Failure(int line, const std::string& what) {
    return Status::Failure(FailureKind::kSystem,
                           "System " + path_ + ": " + what + " (request line " +
                               std::to_string(line) + "): " + sqlite3_errmsg(db_) + ".");
  }

  // Whether the profile may reach `table` in `way`: never the protected tables, never
  // a virtual table's storage for an upload, otherwise as granted.
  Status Reachable(const Setting& table, Way way) {
    std::string place =
        "Table " + table.value + " (request line " + std::to_string(table.line) + ")";
    if (IsProtectedTable(table.value)) {
      return Status::Failure(FailureKind::kNotPermitted,
                             place + " is not open to transfers.");
    }
    const Catalog::Object* object = catalog_.Find(table.value);
    if (way == Way::kUpload && object != nullptr && object->kind == Catalog::kShadow) {
      return Status::Failure(FailureKind::kNotPermitted,
                             place + " is where the virtual table " + object->owner +
                                 " keeps its index; nothing was written. Upload to " +
                                 object->owner + " instead.");
    }
    if (object == nullptr || object->kind == Catalog::kIndex ||
        object->kind == Catalog::kTrigger) {
      return NoSuchTable(table, way);
    }
    if (access_->Allows(way, table.value)) return Status();
    bool download = way == Way::kDownload;
    return Status::Failure(FailureKind::kNotPermitted,
                           "Profile " + profile_ + " may not " + WayName(way) +
                               (download ? " from" : " to") + " table " + table.value +
                               " (request line " + std::to_string(table.line) +
                               "); nothing was " + (download ? "read" : "written") +
                               ". The system's administrator can allow it with " +
                               GrantCommand(way, table.value) + ".");
  }

  // A table the system does not have, and the one of those the profile may reach
  // that way that was most likely meant. (That a name is no table of the system
  // a query shows any profile already; the names suggested are only those the
  // profile reaches, so it learns of no other.)
  Status NoSuchTable(const Setting& table, Way way) const {
    std::vector<std::string> reached;
    for (const auto& [lower, object] : catalog_.objects) {
      if ((object.kind == Catalog::kTable || object.kind == Catalog::kView ||
           object.kind == Catalog::kVirtual) &&
          !IsProtectedTable(lower) && access_->Allows(way, lower)) {
        reached.push_back(object.name);
      }
    }
    NearestName nearest = FindNearestName(table.value, reached);
    std::string message = "System " + path_ + " has no table " + table.value +
                          " (request line " + std::to_string(table.line) + ").";
    if (!nearest.name.empty()) message += " Did you mean " + nearest.name + "?";
    if (nearest.before_note) {
      message +=
          " A value runs to the end of its line: a request file has no comments after "
          "a value.";
    }
    return Status::Failure(FailureKind::kSystem, message);
  }

  // The lspx-admin command that grants `table` to the profile, to paste in a shell.
  std::string GrantCommand(Way way, const std::string& table) const {
    return "lspx-admin grant " + ShellWord(path_) + " " + ShellWord(profile_) + " " +
           WayName(way) + " " + ShellWord(table);
  }

  // Why the authorizer refused the statement of `place` (or `reason`, when given).
  Status Refusal(const std::string& place, Access::Reason reason = Access::kNone) const {
    if (reason == Access::kNone) reason = access_->reason();
    const std::string& name = access_->refused();
    std::string message;
    switch (reason) {
      case Access::kWrites:
        message = " does not only read; a download runs one statement that only reads.";
        break;
      case Access::kAttaches:
        message = " attaches a database; a download reads this system only.";
        break;
      case Access::kPragma:
        message = " uses pragma " + name +
                  "; a download may use only the pragmas that describe tables: " +
                  kReadingPragmas + ".";
        break;
      case Access::kProtected:
        message = " reads " + name + ", which no transfer may read.";
        break;
      case Access::kNotGranted:
        message = " reads table " + name + ", which profile " + profile_ +
                  " may not download. The system's administrator can allow it with " +
                  GrantCommand(Way::kDownload, name) + ".";
        break;
      case Access::kIndexNotGranted:
        // Its table stays unnamed: the profile may not learn it from the index.
        message = " reads index " + name + ", whose table profile " + profile_ +
                  " may not download. The system's administrator can allow it with "
                  "a download grant on that table.";
        break;
      case Access::kFunction:
        message = " calls " + name +
                  "(), which reaches past the data; a download may not "
                  "use it.";
        break;
      case Access::kHidden:
        message = " reads " + name +
                  ", which shows the system's workings rather than "
                  "its data; a download reads the system's tables.";
        break;
      case Access::kNone:
        message = " cannot run: " + std::string(sqlite3_errmsg(db_)) + ".";
        break;
    }
    return Status::Failure(FailureKind::kNotPermitted, place + message);
  }

  // A table the profile may download: its columns and its primary key in key order.
  Status TableToRead(const Setting& table, std::vector<Column>* columns,
                     std::vector<std::string>* key) {
    Status status = Reachable(table, Way::kDownload);
    if (!status.ok()) return status;
    return TableColumns(table, columns, key, nullptr);
  }

  // The columns of `table`, the primary key columns in key order, and which columns
  // an insert can give (not generated ones).
  Status TableColumns(const Setting& table, std::vector<Column>* columns,
                      std::vector<std::string>* key, std::vector<bool>* writable) {
    // The library's own reading of the table's description.
    Access::Internal internal(access_.get());
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db_,
                           "SELECT name, type, \"notnull\", pk, hidden FROM "
                           "pragma_table_xinfo(?1)",
                           -1, &statement, nullptr) != SQLITE_OK) {
      return Failure(table.line,
                     "the columns of table " + table.value + " cannot be read");
    }
    sqlite3_bind_text(statement, 1, table.value.c_str(), -1, SQLITE_TRANSIENT);
    std::vector<std::pair<int, std::string>> keyed;
    while (sqlite3_step(statement) == SQLITE_ROW) {
      Column column;
      column.name = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
      const unsigned char* declared = sqlite3_column_text(statement, 1);
      column.declared =
          declared != nullptr ? reinterpret_cast<const char*>(declared) : "";
      column.type = ParseDeclaredType(column.declared);
      // A declared type of no kind the engine knows has SQLite's numeric affinity.
      column.numeric_text =
          column.type.kind == ColumnKind::kAny && !column.declared.empty();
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
      return Status::Failure(FailureKind::kSystem, "System " + path_ + " has no table " +
                                                       table.value + " (request line " +
                                                       std::to_string(table.line) + ").");
    }
    std::sort(keyed.begin(), keyed.end());
    for (const auto& [position, name] : keyed) key->push_back(name);
    return Status();
  }

  sqlite3* db_;
  std::string path_;
  std::optional<FileId> file_;  // the file db_ has open, when it could be told
  bool writable_;
  Catalog catalog_;
  std::string profile_;
  std::unique_ptr<Access> access_;
};

// How long a transfer waits for another process that holds the system locked.
constexpr int kLockWaitMilliseconds = 5000;

// Reads the catalog, which recovers the file if a killed upload left it mid-way, and
// tells a system apart from a busy file, a file that is no database, and a database
// that lspx-admin did not make. `what` is "Request file ..., line n: system <path>".
Status CheckSystem(sqlite3* db, const std::string& what, Catalog* catalog) {
  int result = SQLITE_OK;
  Status status = LoadCatalog(db, catalog, &result);
  std::string nothing = "; nothing was read or written.";
  switch (result & 0xff) {
    case SQLITE_OK:
      break;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return Status::Failure(
          FailureKind::kSystem,
          what + " is locked by another process, which still held it after " +
              std::to_string(kLockWaitMilliseconds / 1000) + " seconds" + nothing +
              " Run the transfer again when that process is done.");
    case SQLITE_NOTADB:
      return Status::Failure(FailureKind::kSystem,
                             what + " is not a SQLite database" + nothing +
                                 " Name a system made with lspx-admin create.");
    case SQLITE_READONLY:
      return Status::Failure(
          FailureKind::kSystem,
          what +
              " holds an upload that was cut short, and this process may "
              "not write the file to undo it" +
              nothing + " Run the transfer as a user who may write it.");
    default:
      return Status::Failure(FailureKind::kSystem,
                             what + " cannot be read: " + status.message() + nothing);
  }
  if (catalog->Find(kProfileTable) == nullptr) {
    return Status::Failure(FailureKind::kSystem,
                           what +
                               " is a SQLite database but not a system: it has no "
                               "profile table" +
                               nothing + " Make systems with lspx-admin create.");
  }
  return Status();
}

}  // namespace

Status OpenSqliteSystem(const Request& request, std::unique_ptr<System>* system) {
  for (const auto& [key, setting] : request.system) {
    if (key != "database") {
      return Status::Failure(FailureKind::kRequestFile,
                             RequestPlace(request, setting.line) + "unknown key \"" +
                                 key +
                                 "\" in [System]; a sqlite system has "
                                 "Type and Database.");
    }
  }
  auto database = request.system.find("database");
  if (database == request.system.end() || database->second.value.empty()) {
    return Status::Failure(FailureKind::kRequestFile,
                           RequestPlace(request, request.system_line) +
                               "[System] has no Database; add \"Database = "
                               "file\" for the SQLite system.");
  }
  std::string path = ResolveBesideRequest(request, database->second.value);
  // Both directions open the file for writing where they may, so that either can
  // undo what a killed upload left (a read-only connection cannot roll a hot journal
  // back). A download still writes nothing: query_only and the authorizer see to it.
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX;
  sqlite3* db = nullptr;
  // The file the name leads to both before and after the open is the one opened:
  // readers of a download in ranges are then opened on that file alone.
  FileId before, after;
  bool known = FileIdOf(path, &before);
  int result = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  known = known && result == SQLITE_OK && FileIdOf(path, &after) && after == before;
  if (result != SQLITE_OK) {
    std::string why = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(result);
    sqlite3_close_v2(db);
    return Status::Failure(FailureKind::kSystem,
                           RequestPlace(request, database->second.line) + "system " +
                               path + " cannot be opened: " + why + ".");
  }
  sqlite3_busy_timeout(db, kLockWaitMilliseconds);
  sqlite3_extended_result_codes(db, 1);
  // Ordinary statements may not write a virtual table's storage (shadow tables).
  sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
  Catalog catalog;
  Status status = CheckSystem(
      db, RequestPlace(request, database->second.line) + "system " + path, &catalog);
  bool upload = request.direction == Direction::kUpload;
  if (status.ok() && !upload &&
      sqlite3_exec(db, "PRAGMA query_only = ON", nullptr, nullptr, nullptr) !=
          SQLITE_OK) {
    status = Status::Failure(FailureKind::kSystem,
                             RequestPlace(request, database->second.line) + "system " +
                                 path + " cannot be read: " + sqlite3_errmsg(db) + ".");
  }
  if (!status.ok()) {
    sqlite3_close_v2(db);
    return status;
  }
  system->reset(new SqliteSystem(db, path,
                                 known ? std::optional<FileId>(before) : std::nullopt,
                                 upload, std::move(catalog)));
  return Status();
}

}  // namespace lspx
