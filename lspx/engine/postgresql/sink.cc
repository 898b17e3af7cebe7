#include "engine/postgresql/sink.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "engine/postgresql/binary.h"
#include "engine/postgresql/context.h"
#include "engine/postgresql/watch.h"

namespace lspx {

namespace {

constexpr size_t kSendBytes = 64 << 10;

class PgCopySink : public RowSink {
 public:
  PgCopySink(PGconn* connection, std::vector<Column> columns, std::vector<PgCell> cells,
             std::vector<PgWire> wires, std::string table, std::string relation)
      : connection_(connection),
        columns_(std::move(columns)),
        cells_(std::move(cells)),
        wires_(std::move(wires)),
        table_(std::move(table)),
        relation_(std::move(relation)) {
    if (!wires_.empty()) AppendBinaryCopyHeader(&buffer_);
  }

  ~PgCopySink() override {
    if (copying_) {
      PQputCopyEnd(connection_, "the upload did not finish");
      while (PGresult* result = PQgetResult(connection_)) PQclear(result);
    }
    if (!committed_) PQclear(PQexec(connection_, "ROLLBACK"));
  }

  const std::vector<Column>& columns() const override { return columns_; }

  Kept KeptRows(int64_t written) const override {
    return Kept{std::min(copied_, written), 0, 0};
  }
  std::string Why(Change /*change*/) const override {
    return "the table's BEFORE INSERT triggers that return NULL";
  }

  void SetPlace(int64_t row, int64_t line) override {
    // The places of the rows sent, as runs where row and line go up by one each
    // row: memory grows only where rows were left out or spanned lines.
    int64_t ordinal = placed_++;
    if (runs_.empty() || row - runs_.back().row != ordinal - runs_.back().ordinal ||
        line - runs_.back().line != ordinal - runs_.back().ordinal) {
      runs_.push_back(Run{ordinal, row, line});
    }
  }

  bool RefusedUnplacedRow() const override { return unplaced_row_; }

  bool RefusedPlace(int64_t* row, int64_t* line) const override {
    if (refused_line_ <= 0 || refused_line_ > std::min(sent_, placed_) || runs_.empty()) {
      return false;
    }
    int64_t ordinal = refused_line_ - 1;
    auto run = std::upper_bound(runs_.begin(), runs_.end(), ordinal,
                                [](int64_t at, const Run& r) { return at < r.ordinal; });
    --run;
    *row = run->row + (ordinal - run->ordinal);
    *line = run->line + (ordinal - run->ordinal);
    return true;
  }

  Status Write(const Value* values, std::string_view arena) override {
    if (!wires_.empty()) return WriteBinary(values, arena);
    for (size_t i = 0; i < columns_.size(); ++i) {
      if (i > 0) buffer_ += '\t';
      AppendCopyValue(values[i], arena, cells_[i], &buffer_);
    }
    buffer_ += '\n';
    ++sent_;
    if (buffer_.size() >= kSendBytes) Send();
    return Status();
  }

  Status Commit() override {
    if (!wires_.empty()) AppendBinaryCopyTrailer(&buffer_);
    Send();
    // A refusal that came while sending shows here, in the COPY's result.
    copying_ = false;
    PQputCopyEnd(connection_, nullptr);
    PgResult failed;
    while (PGresult* raw = PQgetResult(connection_)) {
      PgResult result(raw);
      if (failed == nullptr && PQresultStatus(raw) != PGRES_COMMAND_OK) {
        failed = std::move(result);
      } else if (failed == nullptr) {
        // "COPY n": the rows the table took, which a BEFORE trigger may make fewer.
        const char* tuples = PQcmdTuples(raw);
        auto [end, error] =
            std::from_chars(tuples, tuples + std::strlen(tuples), copied_);
        if (error != std::errc() || end == tuples) copied_ = sent_;
      }
    }
    // Known once every result is in: whether the connection ended with it.
    if (failed != nullptr) return Refusal(failed.get());
    PgResult commit(PQexec(connection_, "COMMIT"));
    if (PQresultStatus(commit.get()) == PGRES_COMMAND_OK) {
      committed_ = true;
      return Status();
    }
    // A wait cut for its bound may have ended after the server committed.
    if (PgWaitCut(connection_) || !PgServerRolledBack(commit.get())) {
      return PgUnknownOutcome(PgReason(commit.get(), connection_), table_);
    }
    return Status::Failure(
        PgFailureKind(PgSqlState(commit.get())),
        "The system could not keep the rows: " + PgReason(commit.get(), connection_) +
            ". Nothing was written to table " + table_ + ".");
  }

 private:
  struct Run {
    int64_t ordinal;  // the first row sent of the run, from 0
    int64_t row, line;
  };

  Status WriteBinary(const Value* values, std::string_view arena) {
    size_t column = 0;
    if (!AppendBinaryCopyRow(values, wires_.data(), columns_.size(), arena, &buffer_,
                             &column)) {
      // Only a numeric past the server's digits gets here: refused in the words the
      // server has for its text.
      (void)column;
      return Status::Failure(
          FailureKind::kSystem,
          "the system refused the row: value overflows numeric format.");
    }
    ++sent_;
    if (buffer_.size() >= kSendBytes) Send();
    return Status();
  }

  Status Refusal(const PGresult* result) {
    // The row the COPY was at when the session ended is no fault of that row.
    if (PgSessionEnded(result, connection_)) return ConnectionLost(result);
    refused_line_ = PgCopyLine(PQresultErrorField(result, PG_DIAG_CONTEXT), relation_);
    std::string reason = PgReason(result, connection_);
    FailureKind kind = PgFailureKind(PgSqlState(result));
    int64_t row, line;
    // With its row, Upload says where and that nothing was written.
    if (RefusedPlace(&row, &line)) {
      return Status::Failure(kind, "the system refused the row: " + reason + ".");
    }
    if (PgSqlState(result) == "23503") {
      unplaced_row_ = true;
      return Status::Failure(
          kind,
          "the system refused a row, which it names only by its key as "
          "it checks foreign keys once every row is in: " +
              reason + ".");
    }
    return Status::Failure(kind, "The system refused the rows: " + reason +
                                     ". Nothing was written to table " + table_ + ".");
  }

  // The connection went before the COPY ended: the server rolls back a
  // transaction whose connection goes, and no COMMIT was sent.
  Status ConnectionLost(const PGresult* result) {
    return Status::Failure(FailureKind::kSystem,
                           "The connection to the system was lost while the rows were "
                           "sent: " +
                               PgReason(result, connection_) +
                               ". The server rolls back an upload whose connection is "
                               "lost before it commits: nothing was written to table " +
                               table_ + ".");
  }

  // Hands what is buffered to libpq. A failure to send ends the sending; the
  // server's reason comes with the COPY's result at Commit.
  void Send() {
    // In pieces that an int can count: one row may hold more.
    for (size_t at = 0; at < buffer_.size() && !broken_; at += kSendBytes) {
      size_t piece = std::min(kSendBytes, buffer_.size() - at);
      broken_ =
          PQputCopyData(connection_, buffer_.data() + at, static_cast<int>(piece)) != 1;
    }
    buffer_.clear();
    if (buffer_.capacity() > 4 * kSendBytes) std::string().swap(buffer_);
  }

  PGconn* connection_;
  std::vector<Column> columns_;
  std::vector<PgCell> cells_;
  std::vector<PgWire> wires_;  // empty: COPY's text format
  std::string table_;
  std::string relation_;  // as the server's messages name it
  std::string buffer_;
  std::vector<Run> runs_;
  int64_t sent_ = 0;
  int64_t copied_ = 0;
  int64_t placed_ = 0;
  int64_t refused_line_ = 0;
  bool copying_ = true;
  bool broken_ = false;
  bool committed_ = false;
  bool unplaced_row_ = false;
};

}  // namespace

std::unique_ptr<RowSink> NewPgCopySink(PGconn* connection, std::vector<Column> columns,
                                       std::vector<PgCell> cells,
                                       std::vector<PgWire> wires, std::string table,
                                       std::string relation) {
  return std::make_unique<PgCopySink>(connection, std::move(columns), std::move(cells),
                                      std::move(wires), std::move(table),
                                      std::move(relation));
}

}  // namespace lspx
