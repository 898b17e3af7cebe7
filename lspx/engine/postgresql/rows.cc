/*
 * Turns what libpq returns for a running statement into rows whose cells are read on demand.
 * Next() of the COPY source or the query source fetches one row and points fields_ at its text;
 * Kind() then parses a cell into values_, where Integer(), Real() and Bytes() find it. So each
 * cell needs Kind() first, again on every row, since Next() leaves values_ as it was. False from
 * Next() means the end or a failure, and only a failure writes *status.
 */
#include "engine/postgresql/rows.h"

#include <cstring>

#include "engine/postgresql/ranges.h"

namespace lspx {

PgFieldRows::PgFieldRows(PgColumns columns)
    : columns_(std::move(columns)),
      fields_(columns_.columns.size()),
      values_(columns_.columns.size()) {}

RowSource::CellKind PgFieldRows::Kind(int column) {
  const Field& field = fields_[static_cast<size_t>(column)];
  if (field.text == nullptr) return kNull;
  PgCell cell = columns_.cells[static_cast<size_t>(column)];
  // Text (numerics, dates and text proper: most cells) is the server's as it is.
  if (cell == PgCell::kText) return kText;
  // A value that does not read as its type's (it never should) goes out as text.
  PgValue& value = values_[static_cast<size_t>(column)];
  // The cleared bytes matter: Bytes() sees them empty and falls back to the server's text instead
  // of a value left by an earlier row.
  if (!ReadPgCell(cell, field.text, field.length, &value)) {
    value.bytes.clear();
    return kText;
  }
  switch (cell) {
    case PgCell::kInteger:
      return kInteger;
    case PgCell::kReal:
      return kReal;
    case PgCell::kBytes:
      return kBlob;
    default:
      return kText;
  }
}

int64_t PgFieldRows::Integer(int column) {
  return values_[static_cast<size_t>(column)].integer;
}

double PgFieldRows::Real(int column) { return values_[static_cast<size_t>(column)].real; }

const char* PgFieldRows::Bytes(int column, size_t* length) {
  const Field& field = fields_[static_cast<size_t>(column)];
  PgCell cell = columns_.cells[static_cast<size_t>(column)];
  const PgValue& value = values_[static_cast<size_t>(column)];
  if ((cell == PgCell::kBytes || cell == PgCell::kBoolean) && !value.bytes.empty()) {
    *length = value.bytes.size();
    return value.bytes.data();
  }
  // Decoded bytes are empty both here and after a failed read, so the length of the text tells
  // them apart: two characters give a length of 0, anything longer goes out as it came.
  if (cell == PgCell::kBytes && field.length == 2) {  // \x: the empty bytea
    *length = 0;
    return "";
  }
  *length = field.length;
  return field.text;
}

Status PgReadFailure(const std::string& place, const PGresult* result,
                     PGconn* connection) {
  std::string message =
      place + ": reading from the system failed: " + PgReason(result, connection) + ".";
  if (PgRecoveryConflict(result, connection)) {
    message +=
        " The standby cancelled the download to replay changes of the primary that "
        "needed what it was reading (rows that VACUUM removed, or a lock): give the "
        "standby a max_standby_streaming_delay longer than the download takes (-1 waits "
        "for it), or hot_standby_feedback = on, or download from the primary.";
  }
  // A null result has no SQLSTATE, so a lost connection counts as kSystem.
  return Status::Failure(PgFailureKind(PgSqlState(result)), message);
}

// Reads until PQgetResult gives null, even after a failure, because libpq takes no new command on
// the connection before that. A COPY must have given its last row first.
bool PgFinishStatement(PGconn* connection, const std::string& place, Status* status) {
  bool ok = true;
  while (PGresult* raw = PQgetResult(connection)) {
    PgResult result(raw);
    ExecStatusType state = PQresultStatus(raw);
    if (ok && state != PGRES_COMMAND_OK && state != PGRES_TUPLES_OK) {
      *status = PgReadFailure(place, raw, connection);
      ok = false;
    }
  }
  return ok;
}

namespace {

// The current row's fields, their connection and the statement's end.
class PgRows : public PgFieldRows {
 public:
  PgRows(PGconn* connection, PgColumns columns, std::string place)
      : PgFieldRows(std::move(columns)),
        connection_(connection),
        place_(std::move(place)) {
    on_this_machine_ = PgHostOnThisMachine(PQhost(connection));
  }

 protected:
  Status Failure(const PGresult* result) {
    return PgReadFailure(place_, result, connection_);
  }
  bool Finish(Status* status) { return PgFinishStatement(connection_, place_, status); }

  PGconn* connection_;
  std::string place_;
};

class PgCopyRows : public PgRows {
 public:
  using PgRows::PgRows;
  ~PgCopyRows() override {
    if (buffer_ != nullptr) PQfreemem(buffer_);
  }

  bool Next(Status* status) override {
    // Frees the row before, so text that Bytes() returned for it is valid only until this call.
    if (buffer_ != nullptr) PQfreemem(buffer_);
    buffer_ = nullptr;
    int length = PQgetCopyData(connection_, &buffer_, 0);
    // -1 says only that the data ended; whether the COPY succeeded is in the results that Finish()
    // reads.
    if (length == -1) {
      Finish(status);
      return false;
    }
    // -2 comes without a result, so the reason is taken from the connection.
    if (length < 0) {
      *status = Failure(nullptr);
      return false;
    }
    SplitCopyRow(buffer_, static_cast<size_t>(length), fields_.size(),
                 [this](size_t i, const char* text, size_t size) {
                   fields_[i] = text == nullptr ? Field{} : Field{text, size};
                 });
    return true;
  }

 private:
  char* buffer_ = nullptr;
};

class PgQueryRows : public PgRows {
 public:
  using PgRows::PgRows;

  bool Next(Status* status) override {
    // The reset frees the previous row's result, which fields_ pointed into. Null means the
    // statement had already ended, and *status stays untouched.
    result_.reset(PQgetResult(connection_));
    if (result_ == nullptr) return false;
    ExecStatusType state = PQresultStatus(result_.get());
    // In single-row mode each row is a result of its own, hence row 0 below; after the last one
    // comes a PGRES_TUPLES_OK without rows.
    if (state == PGRES_SINGLE_TUPLE) {
      for (size_t i = 0; i < fields_.size(); ++i) {
        int column = static_cast<int>(i);
        if (PQgetisnull(result_.get(), 0, column)) {
          fields_[i] = Field{};
        } else {
          fields_[i] = Field{PQgetvalue(result_.get(), 0, column),
                             static_cast<size_t>(PQgetlength(result_.get(), 0, column))};
        }
      }
      return true;
    }
    bool ok = state == PGRES_TUPLES_OK;
    // Must come before the reset, which frees the result that the message is read from.
    if (!ok) *status = Failure(result_.get());
    result_.reset();
    Status rest;
    // The remaining results are taken in either case, but a failure among them is reported only
    // when this result was good, so the first failure is kept.
    if (!Finish(&rest) && ok) *status = rest;
    return false;
  }

 private:
  PgResult result_;
};

}  // namespace

std::unique_ptr<RowSource> NewPgCopyRows(PGconn* connection, PgColumns columns,
                                         std::string place) {
  return std::make_unique<PgCopyRows>(connection, std::move(columns), std::move(place));
}

std::unique_ptr<RowSource> NewPgQueryRows(PGconn* connection, PgColumns columns,
                                          std::string place) {
  return std::make_unique<PgQueryRows>(connection, std::move(columns), std::move(place));
}

}  // namespace lspx
