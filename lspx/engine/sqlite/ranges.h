// A SQLite table read in ranges of its rowid by several connections at once, all in
// the state of the table that the signed-on connection sees.
//
// The signed-on connection finds the first range, and its read transaction keeps
// every writer from committing until every range is found, so that the readers,
// each a read-only connection of its own that begins its transaction then, see
// that same state; a reader finds the ranges it is to read in that state too.
// Each reader's statements reach the one table only.
#pragma once

#include <sqlite3.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/core/system.h"
#include "engine/platform/same_file.h"
#include "engine/sqlite/access.h"
#include "engine/sqlite/rows.h"
#include "engine/sqlite/statement.h"

namespace lspx {

// Whether `table` (a plain table of `catalog` with `columns` and primary `key`)
// comes down in rowid order: it has no primary key, or its key is the rowid's alias,
// and no column takes the name rowid. `access` is the connection's.
bool ReadsInRowidOrder(sqlite3* db, Access* access, const Catalog& catalog,
                       const std::string& table, const std::vector<Column>& columns,
                       const std::vector<std::string>& key);

class SqliteRanges : public TableRanges {
 public:
  // Rows in a range: enough that a range costs little beside its rows.
  static constexpr int64_t kRangeRows = 1024;

  // Starts reading `table` on the signed-on connection `db`, whose authorizer lets
  // it read the table: finds the first range and so opens the connection's read
  // transaction. `db` stays the caller's, and must outlive the ranges. Leaves
  // *ranges null when the table fits in that one range, when its statements cannot
  // be prepared (the one reader then says why), and on failure.
  static Status Start(sqlite3* db, const std::string& table, std::vector<Column> columns,
                      std::unique_ptr<SqliteRanges>* ranges);
  ~SqliteRanges() override;

  // Opens up to `count` readers of the file `path`, which is db's (`file`, as it
  // was when db opened it), each allowed by `catalog` to read the table only;
  // returns how many there are. It stops at the first that cannot begin reading at
  // once: another process then waits to commit (and so for db's transaction;
  // waiting for it would wait for ever), or at the first that `path` no longer
  // leads to `file` for (another file put in its place). It opens none for a file
  // in WAL mode, where each reader could see a later state than db.
  size_t OpenReaders(const std::string& path, const FileId& file, const Catalog* catalog,
                     size_t count);

  const std::vector<Column>& columns() const override { return columns_; }
  size_t readers() const override { return readers_.size(); }
  bool NextRange(size_t reader, RowRange* range, Status* status) override;
  Status Read(size_t reader, const RowRange& range, RowSource** rows) override;

 private:
  struct Reader;
  // Takes ownership of the statements `holder` and `next` on `db`, which stays the
  // caller's.
  SqliteRanges(sqlite3* db, std::string table, std::vector<Column> columns,
               Statement holder, Statement next);
  // Finds the range that starts at next_first_ with `next`, a statement as next_
  // on `db`; false and *status on failure.
  bool Step(sqlite3* db, sqlite3_stmt* next, RowRange* range, Status* status);
  // A reader of the table, or null where none can read now what db_ sees. `first`:
  // no reader is open yet, and this one tells whether the file is in WAL mode.
  std::unique_ptr<Reader> OpenReader(const std::string& path, const FileId& file,
                                     const Catalog* catalog, bool first);
  // Prepares the reader's two statements on the table; false when one cannot be.
  bool PrepareReads(Reader* reader) const;

  sqlite3* db_;
  std::string table_;
  std::vector<Column> columns_;
  // Left at the table's first row until every range is found, so that db_'s read
  // transaction stays open between the statements that find them.
  Statement holder_;
  Statement next_;  // the key kRangeRows rows after ?1
  bool at_end_ = false;
  int64_t next_first_ = 0;  // the next range's first key
  int64_t next_row_ = 1;    // and its row number
  RowRange first_;          // found by Start, not yet handed out
  bool first_given_ = false;
  std::vector<std::unique_ptr<Reader>> readers_;
};

}  // namespace lspx
