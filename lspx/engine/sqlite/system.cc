#include "engine/sqlite/system.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>

#include "engine/base/advice.h"
#include "engine/base/ascii.h"
#include "engine/base/identifier.h"
#include "engine/platform/file_access.h"
#include "engine/platform/same_file.h"
#include "engine/platform/sqlite_files.h"
#include "engine/sqlite/access.h"
#include "engine/sqlite/grants.h"
#include "engine/sqlite/profiles.h"
#include "engine/sqlite/ranges.h"
#include "engine/sqlite/rows.h"
#include "engine/sqlite/statement.h"
#include "engine/sqlite/tables.h"

namespace lspx {

namespace {

std::string NothingWritten(const std::string& table) {
  return "; nothing was written to table " + table + ".";
}

// Why a file that SQLite found read-only (`result`) could not be written: the
// permission this user lacks, where that is the cause.
std::string Unwritable(const std::string& path, int result) {
  std::string why = MissingPermission(path, true);
  if (!why.empty()) return why;
  return sqlite3_errstr(result);
}

// An upload that waited its whole bound for the system's lock.
std::string Locked(const std::string& path, const std::string& table) {
  return "System " + path + " is locked by another process, which still held it after " +
         std::to_string(kLockWaitMilliseconds / 1000) + " seconds" +
         NothingWritten(table) + " Run the transfer again when that process is done.";
}

// A failure of the system itself (its lock, its file, folder or disk) rather than a
// refusal of the row being written: the whole message, naming the system, or empty
// where the row was refused. `code` is SQLite's extended result code.
std::string SystemFault(sqlite3* db, int code, const std::string& path,
                        const std::string& table) {
  std::string cannot = "System " + path + " cannot be written: ";
  switch (code & 0xff) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return Locked(path, table);
    case SQLITE_READONLY:
      return cannot + Unwritable(path, code) + NothingWritten(table) +
             " Run the upload as a user who may write the system's file and its folder.";
    case SQLITE_FULL:
      return cannot + "the disk that holds it is full" + NothingWritten(table) +
             " Free space on that disk, then run the transfer again.";
    case SQLITE_IOERR:
    case SQLITE_CANTOPEN:
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
    case SQLITE_NOMEM:
    case SQLITE_PERM:
    case SQLITE_PROTOCOL:
    case SQLITE_INTERRUPT:
      return cannot + sqlite3_errmsg(db) + NothingWritten(table) +
             " Check the system's file and its disk, then run the transfer again.";
    default:
      return "";
  }
}

// Rows go in through one statement of many rows where that keeps each row's fate
// its own (see WriteTable), else one row a statement.
//
// Each statement's changes say how many of its rows the table took: a conflict
// clause's IGNORE or a trigger's RAISE(IGNORE) drops a row without refusing it.
// A view takes what its INSTEAD OF triggers write, which only the connection's
// total changes show. Rows that an insert removes (a REPLACE, a trigger's DELETE)
// show in no count of changes, only in the table's rows before and after.
class SqliteSink : public RowSink {
 public:
  // Takes ownership of the upload's transaction on `db` and of the statements
  // `insert` (one row) and `many` (rows_per_many rows; none: one row a statement).
  // `count` is the SQL that counts the table's rows, empty where they need not be
  // counted; `view` says the table is a view.
  SqliteSink(sqlite3* db, std::string path, std::string table, Statement insert,
             Statement many, size_t rows_per_many, std::vector<Column> columns, bool view,
             std::string count)
      : db_(db),
        path_(std::move(path)),
        table_(std::move(table)),
        insert_(std::move(insert)),
        many_(std::move(many)),
        rows_per_many_(rows_per_many),
        columns_(std::move(columns)),
        view_(view),
        count_(std::move(count)) {}
  ~SqliteSink() override {
    // The statements go before the transaction ends.
    insert_.reset();
    many_.reset();
    if (!committed_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  }

  // The rows the table holds now, inside the upload's transaction; `*left` also
  // when `replace` has just emptied it.
  bool CountBefore(bool replace) {
    if (count_.empty()) return true;
    if (!CountRows(&before_)) return false;
    if (replace) left_ = before_;
    return true;
  }

  Kept KeptRows(int64_t written) const override {
    Kept kept;
    kept.rows = std::min(kept_, written);
    kept.removed = std::max<int64_t>(0, removed_);
    kept.left = left_;
    return kept;
  }

  std::string Why(Change change) const override {
    switch (change) {
      case kDropped:
        return "the table's conflict clauses (ON CONFLICT IGNORE), its triggers "
               "(RAISE(IGNORE)) or, on a view, INSTEAD OF triggers that write nothing";
      case kRemoved:
        return "the table's conflict clauses (ON CONFLICT REPLACE) or its triggers";
      case kLeft:
        return "the table's BEFORE DELETE triggers (RAISE(IGNORE))";
    }
    return "the system";
  }

  const std::vector<Column>& columns() const override { return columns_; }
  Status Write(const Value* values, std::string_view arena) override {
    Status bound;
    int result = StepRows(insert_.get(), 1, values, arena, &bound);
    if (!bound.ok()) return bound;
    if (result == SQLITE_DONE) return Status();
    return Refused(result);
  }

  Status WriteRows(const Value* values, size_t count, std::string_view arena,
                   size_t* refused) override {
    size_t width = columns_.size();
    size_t done = 0;
    while (many_.get() != nullptr && count - done >= rows_per_many_) {
      const Value* chunk = values + done * width;
      int result = WriteMany(chunk, arena);
      if (result == SQLITE_DONE) {
        done += rows_per_many_;
        continue;
      }
      Status status = Refused(result);
      if (system_fault_ || sqlite3_get_autocommit(db_)) {
        // The system failed, or gave up the whole transaction: nothing is kept, and
        // no row can be tried alone.
        *refused = system_fault_ ? kNoRow : done;
        return status;
      }
      // The statement took back all its rows; each again alone names the refused one.
      for (size_t i = 0; i < rows_per_many_; ++i) {
        status = Write(chunk + i * width, arena);
        if (!status.ok()) {
          *refused = system_fault_ ? kNoRow : done + i;
          return status;
        }
      }
      done += rows_per_many_;
    }
    for (; done < count; ++done) {
      Status status = Write(values + done * width, arena);
      if (!status.ok()) {
        *refused = system_fault_ ? kNoRow : done;
        return status;
      }
    }
    return Status();
  }

  Status Commit() override {
    int64_t after = 0;
    if (!count_.empty()) {
      if (!CountRows(&after)) {
        return Status::Failure(FailureKind::kSystem,
                               "System " + path_ + " could not count the rows of table " +
                                   table_ + ": " + sqlite3_errmsg(db_) +
                                   NothingWritten(table_));
      }
      removed_ = before_ + kept_ - after;
    }
    int result = sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
    if (result != SQLITE_OK) {
      std::string fault = SystemFault(db_, result, path_, table_);
      if (!fault.empty()) return Status::Failure(FailureKind::kSystem, fault);
      // A deferred foreign key is checked only here, and names no row.
      std::string deferred =
          result == SQLITE_CONSTRAINT_FOREIGNKEY
              ? " (a row names a key that its parent table does not hold; a deferred "
                "foreign key is checked at the end, for no one row)"
              : "";
      return Status::Failure(FailureKind::kSystem,
                             "System " + path_ + " could not keep the rows: " +
                                 sqlite3_errmsg(db_) + deferred + NothingWritten(table_));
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

  // One statement of rows_per_many_ rows: SQLITE_DONE, or the result code of its
  // refusal (a value that cannot be bound included), and then it wrote nothing.
  int WriteMany(const Value* values, std::string_view arena) {
    Status bound;
    return StepRows(many_.get(), rows_per_many_, values, arena, &bound);
  }

  // Binds `rows` rows of `values` to `statement` and runs it once: SQLITE_DONE, with
  // the rows it kept counted, or the result code of its refusal. A value that cannot
  // be bound stops it before it runs, with SQLITE_MISMATCH and the reason in *bound.
  int StepRows(sqlite3_stmt* statement, size_t rows, const Value* values,
               std::string_view arena, Status* bound) {
    size_t width = columns_.size();
    for (size_t row = 0; row < rows; ++row) {
      *bound =
          Bind(statement, static_cast<int>(row * width), values + row * width, arena);
      if (!bound->ok()) {
        sqlite3_clear_bindings(statement);
        return SQLITE_MISMATCH;
      }
    }
    int64_t total = sqlite3_total_changes64(db_);
    int result = sqlite3_step(statement);
    sqlite3_reset(statement);
    if (result == SQLITE_DONE) Took(static_cast<int64_t>(rows), total);
    return result;
  }

  // The failure of a statement that ended with `result`: the system's own, which
  // names it, or the row's refusal, which Upload places in the PC file.
  Status Refused(int result) {
    std::string fault = SystemFault(db_, result, path_, table_);
    system_fault_ = !fault.empty();
    if (system_fault_) return Status::Failure(FailureKind::kSystem, fault);
    return Status::Failure(
        FailureKind::kSystem,
        std::string("the system refused the row: ") + sqlite3_errmsg(db_) + ".");
  }

  // Counts what a statement of `rows` rows that began at `total` changes kept.
  void Took(int64_t rows, int64_t total) {
    kept_ += view_ ? std::min<int64_t>(rows, sqlite3_total_changes64(db_) - total)
                   : sqlite3_changes64(db_);
  }

  // The table's rows now in *rows; false, and *rows untouched, when they cannot be
  // counted.
  bool CountRows(int64_t* rows) {
    Statement statement;
    if (!Prepare(db_, count_, &statement).ok()) return false;
    if (sqlite3_step(statement.get()) != SQLITE_ROW) return false;
    *rows = sqlite3_column_int64(statement.get(), 0);
    return true;
  }

  sqlite3* db_;
  std::string path_;
  std::string table_;
  Statement insert_;
  Statement many_;  // none: one row a statement
  size_t rows_per_many_;
  std::vector<Column> columns_;
  bool view_;
  std::string count_;
  int64_t kept_ = 0;
  int64_t before_ = 0;
  int64_t left_ = 0;
  int64_t removed_ = 0;
  bool system_fault_ = false;  // the last failure was the system's, of no row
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

// The column that a row of pragma_table_xinfo (name, type, notnull, pk, hidden)
// describes.
Column XinfoColumn(sqlite3_stmt* row) {
  Column column;
  column.name = reinterpret_cast<const char*>(sqlite3_column_text(row, 0));
  const unsigned char* declared = sqlite3_column_text(row, 1);
  column.declared = declared != nullptr ? reinterpret_cast<const char*>(declared) : "";
  column.type = ParseDeclaredType(column.declared);
  // A declared type of no kind the engine knows has SQLite's numeric affinity.
  column.numeric_text = column.type.kind == ColumnKind::kAny && !column.declared.empty();
  column.not_null = sqlite3_column_int(row, 2) != 0;
  return column;
}

// Whether `tail`, what follows a query's first statement, holds another one (or what
// cannot be prepared).
bool HoldsMore(sqlite3* db, const char* tail) {
  if (tail == nullptr || *tail == '\0') return false;
  Statement next;
  return !Prepare(db, tail, &next).ok() || next.get() != nullptr;
}

class SqliteSystem : public System {
 public:
  // Takes ownership of `db`, closed when the system goes.
  SqliteSystem(sqlite3* db, std::string path, std::optional<FileId> file, bool writable,
               Catalog catalog)
      : db_(db),
        path_(std::move(path)),
        file_(file),
        writable_(writable),
        catalog_(std::move(catalog)) {}
  ~SqliteSystem() override { sqlite3_close_v2(db_); }

  // The database and the files SQLite keeps beside it, by the names SQLite gives
  // them, whether they exist now or not: each holds committed or half-written rows.
  std::vector<std::string> Files() const override {
    std::vector<std::string> files = {path_};
    sqlite3_filename main = sqlite3_db_filename(db_, "main");
    if (main == nullptr || *main == '\0') return files;
    for (const char* name : {sqlite3_filename_journal(main), sqlite3_filename_wal(main)})
      if (name != nullptr && *name != '\0') files.push_back(name);
    files.push_back(std::string(main) + "-shm");
    return files;
  }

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
    status = LoadGrants(db_, profile, &grants);
    if (!status.ok()) {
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
    Statement statement;
    if (!Prepare(db_, sql, &statement).ok()) {
      return Failure(table.line, "table " + table.value + " cannot be read");
    }
    rows->reset(new SqliteRows(std::move(statement), std::move(columns), [this, table] {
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
    std::vector<Column> columns, all;
    std::vector<std::string> order;
    Status status = TableToRead(table, &columns, &order, &all);
    if (!status.ok()) return status;
    if (!ReadsInRowidOrder(db_, access_.get(), catalog_, table.value, all, order))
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
    Statement statement;
    const char* tail = nullptr;
    std::string place = "Query on line " + std::to_string(query.line) + " of the request";
    access_->Clear();
    Status prepared = Prepare(db_, query.value.c_str(), &statement, &tail);
    // A refused function shows as a plain error, so the authorizer's record decides.
    if (!prepared.ok() && access_->reason() != Access::kNone) return Refusal(place);
    if (!prepared.ok()) {
      return Status::Failure(FailureKind::kSystem,
                             place + " cannot run: " + prepared.message() + ".");
    }
    if (statement.get() == nullptr) {
      return Status::Failure(
          FailureKind::kRequestFile,
          "Query on line " + std::to_string(query.line) + " holds no statement.");
    }
    // One statement only, and one that reads.
    if (HoldsMore(db_, tail)) {
      return Status::Failure(FailureKind::kNotPermitted,
                             "Query on line " + std::to_string(query.line) +
                                 " holds more than one statement; a download runs one "
                                 "statement that only reads.");
    }
    // (A statement that only reads and gives no columns is the download's to refuse.)
    if (!sqlite3_stmt_readonly(statement.get())) return Refusal(place, Access::kWrites);
    std::vector<Column> columns;
    for (int i = 0; i < sqlite3_column_count(statement.get()); ++i) {
      Column column;
      const char* name = sqlite3_column_name(statement.get(), i);
      const char* declared = sqlite3_column_decltype(statement.get(), i);
      column.name = name != nullptr ? name : "";
      column.declared = declared != nullptr ? declared : "";
      column.type = ParseDeclaredType(column.declared);
      columns.push_back(column);
    }
    rows->reset(new SqliteRows(std::move(statement), std::move(columns),
                               [this, place] { return Refusal(place); }));
    return Status();
  }

  Status WriteTable(const Setting& table, const std::vector<std::string>& names,
                    bool replace, std::unique_ptr<RowSink>* rows) override {
    std::vector<Column> columns;
    Status status = ColumnsToWrite(table, names, &columns);
    if (!status.ok()) return status;
    access_->SetWritable(table.value);
    Statement insert, many;
    size_t per_many = 0;
    status = PrepareInserts(table, columns, &insert, &many, &per_many);
    if (!status.ok()) return status;
    status = BeginUpload(table);
    if (!status.ok()) return status;
    const Catalog::Object* object = catalog_.Find(table.value);
    bool view = object != nullptr && object->kind == Catalog::kView;
    std::string count = CountSql(table.value, view, replace);
    // From here the sink owns the transaction: ending without Commit rolls it back.
    std::unique_ptr<SqliteSink> sink(
        new SqliteSink(db_, path_, table.value, std::move(insert), std::move(many),
                       per_many, std::move(columns), view, count));
    if (replace) {
      std::string empty = "DELETE FROM " + QuoteIdentifier(table.value);
      if (sqlite3_exec(db_, empty.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
        return Failure(table.line, "table " + table.value + " cannot be emptied");
      }
    }
    if (!sink->CountBefore(replace)) {
      return Failure(table.line,
                     "the rows of table " + table.value + " cannot be counted");
    }
    *rows = std::move(sink);
    return Status();
  }

 private:
  static constexpr size_t kRowsPerStatement = 64;

  // The columns of `table` that an upload whose PC file has the columns `names`
  // writes, in the file's order, where this system was opened for uploads and the
  // profile may upload to the table. On failure *columns holds none.
  Status ColumnsToWrite(const Setting& table, const std::vector<std::string>& names,
                        std::vector<Column>* columns) {
    if (!writable_) {
      return Status::Failure(FailureKind::kNotPermitted,
                             "System " + path_ +
                                 " was opened for a download, which "
                                 "does not write.");
    }
    Status status = Reachable(table, Direction::kUpload);
    if (!status.ok()) return status;
    std::vector<Column> all;
    std::vector<std::string> order;
    std::vector<bool> writable;
    status = TableColumns(table, &all, &order, &writable);
    if (!status.ok()) return status;
    std::vector<size_t> chosen;
    status = ChooseColumns(all, writable, names, table.value, &chosen);
    if (!status.ok()) return status;
    for (size_t i : chosen) columns->push_back(all[i]);
    return Status();
  }

  // The statements an upload writes its rows with: *insert one row, *many *per_many
  // rows where that is safe (else none, and *per_many is 0). On failure *insert holds
  // none.
  Status PrepareInserts(const Setting& table, const std::vector<Column>& columns,
                        Statement* insert, Statement* many, size_t* per_many) {
    std::string sql = "INSERT INTO " + QuoteIdentifier(table.value) + " (";
    std::string values;
    for (size_t i = 0; i < columns.size(); ++i) {
      sql += (i > 0 ? ", " : "") + QuoteIdentifier(columns[i].name);
      values += i > 0 ? ", ?" : "?";
    }
    sql += ") VALUES (" + values + ")";
    if (!Prepare(db_, sql, insert).ok()) {
      return Failure(table.line, "table " + table.value + " cannot be written");
    }
    // Many rows a statement, where a refused statement takes back all its rows so
    // that they can be tried again one by one: not where a FAIL or ROLLBACK conflict
    // or trigger could keep some of them or end the transaction.
    size_t per = std::min<size_t>(
        kRowsPerStatement,
        static_cast<size_t>(sqlite3_limit(db_, SQLITE_LIMIT_VARIABLE_NUMBER, -1)) /
            columns.size());
    *per_many = 0;
    if (per > 1 && !catalog_.resolves_by_fail_or_rollback) {
      for (size_t i = 1; i < per; ++i) sql += ", (" + values + ")";
      if (Prepare(db_, sql, many).ok()) *per_many = per;
    }
    return Status();
  }

  // Takes the lock that writing the file needs, at once: waiting for it later (as
  // the cache spills or at the commit) waits the bound again each time and, in a
  // rollback journal, holds off new readers all the while. A file this user may
  // not write opens read-only, and is refused here, before any row.
  Status BeginUpload(const Setting& table) {
    int begun = sqlite3_db_readonly(db_, "main") == 1
                    ? SQLITE_READONLY
                    : sqlite3_exec(db_, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr);
    if (begun == SQLITE_OK) return Status();
    std::string fault = SystemFault(db_, begun, path_, table.value);
    if (!fault.empty()) return Status::Failure(FailureKind::kSystem, fault);
    return Failure(table.line, "table " + table.value + " cannot be written now");
  }

  // The SQL that counts the rows of `table` where an old row may stay or go unseen:
  // after emptying it (`replace`), and where an insert may remove rows. Empty where
  // they need not be counted, and for a view, which is not counted.
  std::string CountSql(const std::string& table, bool view, bool replace) const {
    if (view || (!replace && catalog_.may_remove_rows.count(AsciiLower(table)) == 0))
      return "";
    return "SELECT count(*) FROM " + QuoteIdentifier(table);
  }

  Status Failure(int line, const std::string& what) {
    return Status::Failure(FailureKind::kSystem,
                           "System " + path_ + ": " + what + " (request line " +
                               std::to_string(line) + "): " + sqlite3_errmsg(db_) + ".");
  }

  // Whether the profile may reach `table` in `way`: never the protected tables, never
  // a virtual table's storage for an upload, otherwise as granted.
  Status Reachable(const Setting& table, Direction way) {
    std::string place =
        "Table " + table.value + " (request line " + std::to_string(table.line) + ")";
    if (IsProtectedTable(table.value)) {
      return Status::Failure(FailureKind::kNotPermitted,
                             place + " is not open to transfers.");
    }
    const Catalog::Object* object = catalog_.Find(table.value);
    if (way == Direction::kUpload && object != nullptr &&
        object->kind == Catalog::kShadow) {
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
    bool download = way == Direction::kDownload;
    return Status::Failure(FailureKind::kNotPermitted,
                           "Profile " + profile_ + " may not " + DirectionName(way) +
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
  Status NoSuchTable(const Setting& table, Direction way) const {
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
  std::string GrantCommand(Direction way, const std::string& table) const {
    return "lspx-admin grant " + ShellWord(path_) + " " + ShellWord(profile_) + " " +
           DirectionName(way) + " " + ShellWord(table);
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
                  GrantCommand(Direction::kDownload, name) + ".";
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

  // A table the profile may download: the columns a download writes, its primary
  // key in key order, and (when asked) every column. Generated columns are left
  // out: their values come from the others, and an upload cannot give them.
  Status TableToRead(const Setting& table, std::vector<Column>* columns,
                     std::vector<std::string>* key, std::vector<Column>* all = nullptr) {
    Status status = Reachable(table, Direction::kDownload);
    if (!status.ok()) return status;
    std::vector<Column> every;
    std::vector<bool> writable;
    status = TableColumns(table, &every, key, &writable);
    if (!status.ok()) return status;
    for (size_t i = 0; i < every.size(); ++i) {
      if (writable[i]) columns->push_back(every[i]);
    }
    if (all != nullptr) *all = std::move(every);
    return Status();
  }

  // The columns of `table`, the primary key columns in key order, and which columns
  // an insert can give (not generated ones: table_xinfo's hidden 2 and 3).
  Status TableColumns(const Setting& table, std::vector<Column>* columns,
                      std::vector<std::string>* key, std::vector<bool>* writable) {
    // The library's own reading of the table's description.
    Access::Internal internal(access_.get());
    Statement statement;
    if (!Prepare(db_,
                 "SELECT name, type, \"notnull\", pk, hidden FROM pragma_table_xinfo(?1)",
                 &statement)
             .ok()) {
      return Failure(table.line,
                     "the columns of table " + table.value + " cannot be read");
    }
    sqlite3_bind_text(statement.get(), 1, table.value.c_str(), -1, SQLITE_TRANSIENT);
    std::vector<std::pair<int, std::string>> keyed;
    while (sqlite3_step(statement.get()) == SQLITE_ROW) {
      Column column = XinfoColumn(statement.get());
      int pk = sqlite3_column_int(statement.get(), 3);
      int hidden = sqlite3_column_int(statement.get(), 4);
      if (hidden == 1) continue;  // a virtual table's hidden column
      if (pk > 0) keyed.emplace_back(pk, column.name);
      if (writable != nullptr) writable->push_back(hidden == 0);
      columns->push_back(column);
    }
    statement.reset();
    if (columns->empty()) {
      return Status::Failure(FailureKind::kSystem, "System " + path_ + " has no table " +
                                                       table.value + " (request line " +
                                                       std::to_string(table.line) + ").");
    }
    std::sort(keyed.begin(), keyed.end());
    for (const auto& [position, name] : keyed) key->push_back(name);
    // A table's one key column declared INTEGER is its rowid, which SQLite keeps in
    // 64 bits (an INT elsewhere is held to the documented 32).
    if (keyed.size() == 1) {
      for (Column& column : *columns) {
        if (column.name == keyed[0].second &&
            sqlite3_stricmp(column.declared.c_str(), "INTEGER") == 0) {
          column.type.min = INT64_MIN;
          column.type.max = INT64_MAX;
        }
      }
    }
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

// Reads the catalog, which recovers the file if a killed upload left it mid-way, and
// tells a system apart from a busy file, a file that is no database, and a database
// that lspx-admin did not make. `what` is "Request file ..., line n: system <path>".
Status CheckSystem(sqlite3* db, const std::string& path, const std::string& what,
                   Catalog* catalog) {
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
      if (result == SQLITE_READONLY_ROLLBACK) {
        return Status::Failure(
            FailureKind::kSystem,
            what +
                " holds an upload that was cut short, and this process may "
                "not write the file to undo it" +
                nothing + " Run the transfer as a user who may write it.");
      }
      // Reading a system in WAL mode writes the -wal and -shm files beside it.
      return Status::Failure(FailureKind::kSystem,
                             what + " cannot be read: " + Unwritable(path, result) +
                                 nothing +
                                 " Run the transfer as a user who may write the file and "
                                 "its folder.");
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

// The setting of [System] Database, where that is its only key: a sqlite system has
// Type and Database. On failure *database is untouched.
Status DatabaseSetting(const Request& request, const Setting** database) {
  for (const auto& [key, setting] : request.system) {
    if (key != "database") {
      return Status::Failure(FailureKind::kRequestFile,
                             RequestPlace(request, setting.line) + "unknown key \"" +
                                 key +
                                 "\" in [System]; a sqlite system has "
                                 "Type and Database.");
    }
  }
  auto found = request.system.find("database");
  if (found == request.system.end() || found->second.value.empty()) {
    return Status::Failure(FailureKind::kRequestFile,
                           RequestPlace(request, request.system_line) +
                               "[System] has no Database; add \"Database = "
                               "file\" for the SQLite system.");
  }
  *database = &found->second;
  return Status();
}

// Opens the file `path` (named `what` in messages) into *db, the caller's to close.
// *file is the file opened where the name led to that one both before and after the
// open: readers of a download in ranges are then opened on that file alone. On
// failure *db holds none and *file is untouched.
Status OpenDatabase(const std::string& path, const std::string& what, sqlite3** db,
                    std::optional<FileId>* file) {
  // Both directions open the file for writing where they may, so that either can
  // undo what a killed upload left (a read-only connection cannot roll a hot journal
  // back). A download still writes nothing: query_only and the authorizer see to it.
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX;
  FileId before, after;
  bool known = FileIdOf(path, &before);
  int result = sqlite3_open_v2(path.c_str(), db, flags, SqliteFileSystem());
  known = known && result == SQLITE_OK && FileIdOf(path, &after) && after == before;
  if (result != SQLITE_OK) {
    std::string why = *db != nullptr ? sqlite3_errmsg(*db) : sqlite3_errstr(result);
    // SQLite's words do not say that a permission is the cause.
    std::string permission = MissingPermission(path, false);
    if ((result & 0xff) == SQLITE_CANTOPEN && !permission.empty())
      why += " (" + permission + ")";
    sqlite3_close_v2(*db);
    *db = nullptr;
    return Status::Failure(FailureKind::kSystem,
                           what + " cannot be opened: " + why + ".");
  }
  if (known) *file = before;
  return Status();
}

// Readies the open connection `db` to the system's file `path` (named `what`) for
// one transfer: its lock wait and checks, the catalog (in *catalog) that tells it is
// a system, and what the direction keeps to.
Status SetUpConnection(sqlite3* db, const std::string& path, const std::string& what,
                       bool upload, Catalog* catalog) {
  sqlite3_busy_timeout(db, kLockWaitMilliseconds);
  sqlite3_extended_result_codes(db, 1);
  // Ordinary statements may not write a virtual table's storage (shadow tables).
  sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
  Status status = CheckSystem(db, path, what, catalog);
  if (!status.ok()) return status;
  // An upload keeps the table's foreign keys, which SQLite checks only when asked; a
  // download keeps to reading.
  if (sqlite3_exec(db, upload ? "PRAGMA foreign_keys = ON" : "PRAGMA query_only = ON",
                   nullptr, nullptr, nullptr) != SQLITE_OK) {
    return Status::Failure(FailureKind::kSystem,
                           what + " cannot be read: " + sqlite3_errmsg(db) + ".");
  }
  return Status();
}

}  // namespace

Status OpenSqliteSystem(const Request& request, std::unique_ptr<System>* system) {
  const Setting* database = nullptr;
  Status status = DatabaseSetting(request, &database);
  if (!status.ok()) return status;
  std::string path = ResolveBesideRequest(request, database->value);
  std::string what = RequestPlace(request, database->line) + "system " + path;
  sqlite3* db = nullptr;
  std::optional<FileId> file;
  status = OpenDatabase(path, what, &db, &file);
  if (!status.ok()) return status;
  bool upload = request.direction == Direction::kUpload;
  Catalog catalog;
  status = SetUpConnection(db, path, what, upload, &catalog);
  if (!status.ok()) {
    sqlite3_close_v2(db);
    return status;
  }
  system->reset(new SqliteSystem(db, path, file, upload, std::move(catalog)));
  return Status();
}

}  // namespace lspx
