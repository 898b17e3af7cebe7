// The system: the database a transfer signs on to and moves data from or to. Each
// kind of system (a SQLite database file, a PostgreSQL server) implements these three
// interfaces; nothing else in the library knows which kind it talks to. A call that
// fills a holder (*rows, *ranges, *system) fills it on success only: after a failure
// the holder, given empty, is still empty.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/base/status.h"
#include "engine/core/request.h"
#include "engine/pcfile/column_type.h"
#include "engine/pcfile/convert.h"

namespace lspx {

// The rows of a download, one at a time, with their columns' types.
class RowSource {
 public:
  enum CellKind { kNull, kInteger, kReal, kText, kBlob };

  virtual ~RowSource() = default;
  virtual const std::vector<Column>& columns() const = 0;
  // Moves to the next row: false at the end, or on failure with *status set.
  virtual bool Next(Status* status) = 0;
  // The current row's values; text and blobs stay valid until the next call.
  virtual CellKind Kind(int column) = 0;
  virtual int64_t Integer(int column) = 0;
  virtual double Real(int column) = 0;
  virtual const char* Bytes(int column, size_t* length) = 0;

  // One cell of the current row: its kind and the value of that kind (text and
  // blobs as their bytes, valid as long as Bytes' are).
  struct Cell {
    CellKind kind = kNull;
    int64_t integer = 0;
    double real = 0;
    const char* bytes = nullptr;
    size_t length = 0;
  };
  Cell ReadCell(int column) {
    Cell cell;
    cell.kind = Kind(column);
    if (cell.kind == kInteger) cell.integer = Integer(column);
    if (cell.kind == kReal) cell.real = Real(column);
    if (cell.kind == kText || cell.kind == kBlob)
      cell.bytes = Bytes(column, &cell.length);
    return cell;
  }
  // The current row's cells into cells[0, columns().size()): what ReadCell gives
  // for each, in one call rather than a few for every cell. The bytes of all of
  // them stay valid together, until Next.
  virtual void ReadCells(Cell* cells) {
    for (size_t i = 0; i < columns().size(); ++i)
      cells[i] = ReadCell(static_cast<int>(i));
  }

  // Whether another process (a server on this machine) makes the rows on the cores
  // that this one may use, so that it takes one of them.
  virtual bool FromServer() const { return false; }
};

// Part of a table's rows that follow one another in its stated order: those whose
// key is from `first` up to before `end`, or to the table's end when `open`.
struct RowRange {
  int64_t first = 0;
  int64_t end = 0;
  bool open = false;
  int64_t first_row = 1;  // the download's row number of the range's first row
  int64_t rows = 0;       // how many rows it holds; 0 (not counted) when open
};

// A table read by several threads at once, each over ranges of its rows, all in
// one state of the table.
class TableRanges {
 public:
  virtual ~TableRanges() = default;
  virtual const std::vector<Column>& columns() const = 0;
  // How many threads may read at once; each reads with a reader of its own,
  // numbered from 0.
  virtual size_t readers() const = 0;
  // On one thread at a time, any: the next range, in order, which `reader` is to
  // read (the system may find it with that reader's connection; a number past
  // readers() names none); false after the last, or on failure with *status set.
  // After false *range is no range.
  virtual bool NextRange(size_t reader, RowRange* range, Status* status) = 0;
  // On the thread that uses reader `reader`, one thread to a reader: the rows of
  // `range`, a source that the reader owns and that is valid until its next Read.
  // On failure *rows is as it was.
  virtual Status Read(size_t reader, const RowRange& range, RowSource** rows) = 0;
};

// The rows of an upload. Nothing is kept unless Commit succeeds: the sink's end
// without Commit leaves the table as it was.
class RowSink {
 public:
  virtual ~RowSink() = default;
  // The columns that each row gives, in order.
  virtual const std::vector<Column>& columns() const = 0;
  // Writes one row of columns().size() values, text in `arena`.
  virtual Status Write(const Value* values, std::string_view arena) = 0;
  // Writes `count` such rows in order. On failure *refused is the index of the row
  // that was refused, the rows before it are written and the failure is that row's;
  // or kNoRow where the system itself failed (its lock, file or disk), and then the
  // message is whole: it names the system and says that nothing was written.
  static constexpr size_t kNoRow = static_cast<size_t>(-1);
  virtual Status WriteRows(const Value* values, size_t count, std::string_view arena,
                           size_t* refused) {
    for (size_t i = 0; i < count; ++i) {
      Status status = Write(values + i * columns().size(), arena);
      if (!status.ok()) {
        *refused = i;
        return status;
      }
    }
    return Status();
  }
  virtual Status Commit() = 0;
  // For sinks that learn of a refused row only when they commit (a server reading a
  // stream of rows): where each row stands in the PC file, told in the order the
  // rows are then written, and which row a failed Commit was refused at (false when
  // none is known, with *row and *line as they were).
  virtual void SetPlace(int64_t /*row*/, int64_t /*line*/) {}
  virtual bool RefusedPlace(int64_t* /*row*/, int64_t* /*line*/) const { return false; }
  // True when a failed Commit refused a row of the PC file that the system did not
  // place (a foreign key, which a server checks once every row is in).
  virtual bool RefusedUnplacedRow() const { return false; }

  // What the table took, once Commit has succeeded. A system's own conflict clauses
  // and triggers may drop a row without refusing it, remove other rows of the table
  // on its account, or keep old rows that emptying the table should have deleted.
  struct Kept {
    int64_t rows = 0;     // of the rows written, those the table took
    int64_t removed = 0;  // other rows of the table removed on their account
    int64_t left = 0;     // with replace: old rows the system did not delete
  };
  enum Change { kDropped, kRemoved, kLeft };
  virtual Kept KeptRows(int64_t written) const { return Kept{written, 0, 0}; }
  // What in this kind of system may have made `change`, for the warning that says so.
  virtual std::string Why(Change /*change*/) const { return "the system's own rules"; }
};

class System {
 public:
  virtual ~System() = default;
  // Checks the profile and password. A refusal does not say which was wrong.
  virtual Status SignOn(const std::string& profile, const std::string& password) = 0;
  // A table's rows in a stated order: by primary key, else in insertion order.
  virtual Status ReadTable(const Setting& table, std::unique_ptr<RowSource>* rows) = 0;
  // The same rows as ReadTable, in ranges for up to `readers` threads; *ranges is
  // left null where this system cannot read `table` so (ReadTable then reads it), and
  // on failure.
  virtual Status ReadTableInRanges(const Setting& /*table*/, size_t /*readers*/,
                                   std::unique_ptr<TableRanges>* ranges) {
    ranges->reset();
    return Status();
  }
  // The rows of one read-only statement. A statement that gives no columns is
  // refused before it runs, with QueryWithoutColumns where the kind cannot tell
  // first whether it writes.
  virtual Status ReadQuery(const Setting& query, std::unique_ptr<RowSource>* rows) = 0;
  // Writes to `table` only, into the `names` columns (all that can be written when
  // empty), emptying it first when `replace`.
  virtual Status WriteTable(const Setting& table, const std::vector<std::string>& names,
                            bool replace, std::unique_ptr<RowSink>* rows) = 0;
  // The files that hold the system's data on this machine, which a download must
  // never replace with its PC file; none for a system reached over the network.
  virtual std::vector<std::string> Files() const { return {}; }
};

// The refusal of a download's query that gives no columns (a SELECT of none, or a
// statement that writes and returns nothing), whose rows no PC file could hold.
inline Status QueryWithoutColumns(const Setting& query) {
  return Status::Failure(FailureKind::kNotPermitted,
                         "Query on line " + std::to_string(query.line) +
                             " of the request gives no columns; a download runs one "
                             "statement that only reads and names the columns for the "
                             "PC file (SELECT a, b FROM ...).");
}

// Opens the system that the request's [System] section names, for its direction.
Status OpenSystem(const Request& request, std::unique_ptr<System>* system);

}  // namespace lspx
