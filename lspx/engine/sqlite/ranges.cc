#include "engine/sqlite/ranges.h"

#include <cstdlib>

#include "engine/base/ascii.h"
#include "engine/base/identifier.h"
#include "engine/platform/path.h"
#include "engine/platform/sqlite_files.h"
#include "engine/sqlite/tables.h"

namespace lspx {

namespace {

// The first key of the range after the one that starts at ?1: SQLite skips the
// range's rows itself. The signed-on connection and every reader step with it.
std::string NextKeyQuery(const std::string& table) {
  return "SELECT rowid FROM " + QuoteIdentifier(table) +
         " WHERE rowid >= ?1 ORDER BY rowid LIMIT 1 OFFSET " +
         std::to_string(SqliteRanges::kRangeRows);
}

bool NamesRowid(const std::string& name) {
  return sqlite3_stricmp(name.c_str(), "rowid") == 0 ||
         sqlite3_stricmp(name.c_str(), "oid") == 0 ||
         sqlite3_stricmp(name.c_str(), "_rowid_") == 0;
}

// Opens the file that `path` names read-only into *db, when it is `file`, and begins
// reading it at once; false when it cannot (*db may then hold a connection all the
// same, for the caller to close).
bool BeginReading(const std::string& path, const FileId& file, sqlite3** db) {
  // Read-only, and a plain file name: never a URI with options of its own.
  std::string name = StandsAlone(path) ? path : "./" + path;
  FileId before;
  if (!FileIdOf(name, &before) || !(before == file)) return false;
  int result = sqlite3_open_v2(
      name.c_str(), db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, SqliteFileSystem());
  if (result != SQLITE_OK) return false;
  sqlite3_extended_result_codes(*db, 1);
  sqlite3_db_config(*db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
  // The library's own statements, before the authorizer: reading begins now, and at
  // once or not at all (no busy wait, see OpenReaders). The cache holds a range's
  // pages from finding the range to reading it.
  if (sqlite3_exec(*db,
                   "PRAGMA query_only = ON; PRAGMA cache_size = -256; BEGIN; "
                   "SELECT 1 FROM sqlite_schema LIMIT 1",
                   nullptr, nullptr, nullptr) != SQLITE_OK) {
    return false;
  }
  // The name led to db's file before the open and still does now that this reader
  // holds its lock: it reads that file, not one put in its place meanwhile.
  FileId after;
  return FileIdOf(name, &after) && after == file;
}

// Whether the file `db` reads is in WAL mode, or its mode cannot be told.
bool InWalMode(sqlite3* db) {
  Statement mode;
  if (!Prepare(db, "PRAGMA journal_mode", &mode).ok() ||
      sqlite3_step(mode.get()) != SQLITE_ROW) {
    return true;
  }
  const unsigned char* text = sqlite3_column_text(mode.get(), 0);
  return text == nullptr ||
         sqlite3_stricmp(reinterpret_cast<const char*>(text), "wal") == 0;
}

}  // namespace

bool ReadsInRowidOrder(sqlite3* db, Access* access, const Catalog& catalog,
                       const std::string& table, const std::vector<Column>& columns,
                       const std::vector<std::string>& key) {
  const Catalog::Object* object = catalog.Find(table);
  if (object == nullptr || object->kind != Catalog::kTable) return false;
  for (const Column& column : columns) {
    if (NamesRowid(column.name)) return false;
  }
  if (key.empty()) return true;  // a table without a key has a rowid
  if (key.size() != 1) return false;
  for (const Column& column : columns) {
    if (sqlite3_stricmp(column.name.c_str(), key[0].c_str()) == 0 &&
        sqlite3_stricmp(column.declared.c_str(), "INTEGER") != 0) {
      return false;
    }
  }
  // An INTEGER key is the rowid's alias unless SQLite keeps an index for it (a
  // descending key, a table without rowid).
  Access::Internal internal(access);
  Statement statement;
  if (!Prepare(db, "SELECT 1 FROM pragma_index_list(?1) WHERE origin = 'pk'", &statement)
           .ok()) {
    return false;
  }
  sqlite3_bind_text(statement.get(), 1, table.c_str(), -1, SQLITE_TRANSIENT);
  return sqlite3_step(statement.get()) == SQLITE_DONE;
}

struct SqliteRanges::Reader {
  ~Reader() {
    bounded.reset();
    open.reset();
    next.reset();
    sqlite3_close_v2(db);  // ends its read transaction
  }
  sqlite3* db = nullptr;
  std::unique_ptr<Access> access;
  std::unique_ptr<SqliteRows> bounded;  // rowid >= ?1 AND rowid < ?2
  std::unique_ptr<SqliteRows> open;     // rowid >= ?1
  Statement next;                       // as SqliteRanges::next_, on this reader
};

SqliteRanges::SqliteRanges(sqlite3* db, std::string table, std::vector<Column> columns,
                           Statement holder, Statement next)
    : db_(db),
      table_(std::move(table)),
      columns_(std::move(columns)),
      holder_(std::move(holder)),
      next_(std::move(next)) {}

// The readers go first (the last member), then the statements of db_.
SqliteRanges::~SqliteRanges() = default;

Status SqliteRanges::Start(sqlite3* db, const std::string& table,
                           std::vector<Column> columns,
                           std::unique_ptr<SqliteRanges>* ranges) {
  ranges->reset();
  std::string holding = "SELECT rowid FROM " + QuoteIdentifier(table) + " ORDER BY rowid";
  Statement holder, after;
  // What cannot be prepared here is left to the one reader, which says why.
  if (!Prepare(db, holding, &holder).ok() ||
      !Prepare(db, NextKeyQuery(table), &after).ok())
    return Status();
  int result = sqlite3_step(holder.get());
  if (result == SQLITE_DONE) return Status();  // no rows
  if (result != SQLITE_ROW) return ReadFailure(db);
  std::unique_ptr<SqliteRanges> started(new SqliteRanges(
      db, table, std::move(columns), std::move(holder), std::move(after)));
  started->next_first_ = sqlite3_column_int64(started->holder_.get(), 0);
  Status status;
  if (!started->Step(db, started->next_.get(), &started->first_, &status)) return status;
  if (started->at_end_) return Status();  // one range: nothing to share
  *ranges = std::move(started);
  return Status();
}

bool SqliteRanges::Step(sqlite3* db, sqlite3_stmt* next, RowRange* range,
                        Status* status) {
  range->first = next_first_;
  range->first_row = next_row_;
  sqlite3_reset(next);
  sqlite3_bind_int64(next, 1, next_first_);
  int result = sqlite3_step(next);
  if (result != SQLITE_ROW && result != SQLITE_DONE) {
    *status = ReadFailure(db);
    return false;
  }
  range->open = result == SQLITE_DONE;
  range->end = range->open ? 0 : sqlite3_column_int64(next, 0);
  range->rows = range->open ? 0 : kRangeRows;
  next_first_ = range->end;
  next_row_ += kRangeRows;
  sqlite3_reset(next);
  if (range->open) {
    at_end_ = true;
    // Every range is found: the readers hold the state from here on.
    sqlite3_reset(holder_.get());
  }
  return true;
}

bool SqliteRanges::NextRange(size_t reader, RowRange* range, Status* status) {
  if (!first_given_) {
    first_given_ = true;
    *range = first_;
    return true;
  }
  if (at_end_) return false;
  // The reader that reads the range steps over its rows first, so that their pages
  // are in its own cache when it reads them.
  if (reader < readers_.size())
    return Step(readers_[reader]->db, readers_[reader]->next.get(), range, status);
  return Step(db_, next_.get(), range, status);
}

size_t SqliteRanges::OpenReaders(const std::string& path, const FileId& file,
                                 const Catalog* catalog, size_t count) {
  while (readers_.size() < count) {
    std::unique_ptr<Reader> reader = OpenReader(path, file, catalog, readers_.empty());
    if (reader == nullptr) break;
    readers_.push_back(std::move(reader));
  }
  return readers_.size();
}

std::unique_ptr<SqliteRanges::Reader> SqliteRanges::OpenReader(const std::string& path,
                                                               const FileId& file,
                                                               const Catalog* catalog,
                                                               bool first) {
  auto reader = std::make_unique<Reader>();
  if (!BeginReading(path, file, &reader->db)) return nullptr;
  if (first && InWalMode(reader->db)) return nullptr;
  Grants grants;
  grants.download.insert(AsciiLower(table_));
  reader->access = std::make_unique<Access>(catalog, std::move(grants));
  reader->access->Install(reader->db);
  if (!PrepareReads(reader.get())) return nullptr;
  return reader;
}

bool SqliteRanges::PrepareReads(Reader* reader) const {
  std::string select = "SELECT ";
  for (size_t i = 0; i < columns_.size(); ++i) {
    select += (i > 0 ? ", " : "") + QuoteIdentifier(columns_[i].name);
  }
  select += " FROM " + QuoteIdentifier(table_) + " WHERE rowid >= ?1";
  std::string table = table_;
  auto refusal = [table] {
    return Status::Failure(FailureKind::kNotPermitted,
                           "Table " + table + " cannot be read by this profile.");
  };
  if (!Prepare(reader->db, NextKeyQuery(table_), &reader->next).ok()) return false;
  for (bool bounded : {true, false}) {
    std::string sql = select + (bounded ? " AND rowid < ?2" : "") + " ORDER BY rowid";
    Statement statement;
    if (!Prepare(reader->db, sql, &statement).ok()) return false;
    (bounded ? reader->bounded : reader->open) =
        std::make_unique<SqliteRows>(std::move(statement), columns_, refusal);
  }
  return true;
}

Status SqliteRanges::Read(size_t reader, const RowRange& range, RowSource** rows) {
  Reader& own = *readers_[reader];
  SqliteRows* source = range.open ? own.open.get() : own.bounded.get();
  sqlite3_stmt* statement = source->statement();
  sqlite3_reset(statement);
  if (sqlite3_bind_int64(statement, 1, range.first) != SQLITE_OK ||
      (!range.open && sqlite3_bind_int64(statement, 2, range.end) != SQLITE_OK)) {
    return ReadFailure(own.db);
  }
  *rows = source;
  return Status();
}

}  // namespace lspx
