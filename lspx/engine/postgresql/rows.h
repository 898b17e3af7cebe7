// The rows of a PostgreSQL download: a table's through COPY ... TO STDOUT, a
// query's one row at a time. Both stream: memory does not grow with the rows.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/core/system.h"
#include "engine/postgresql/server.h"

namespace lspx {

// A row's fields as the server's text, read into cells on demand. Next() of a
// derived source points fields_ at the current row's text (null for NULL).
class PgFieldRows : public RowSource {
 public:
  explicit PgFieldRows(PgColumns columns);
  const std::vector<Column>& columns() const override { return columns_.columns; }
  CellKind Kind(int column) override;
  int64_t Integer(int column) override;
  double Real(int column) override;
  const char* Bytes(int column, size_t* length) override;
  bool FromServer() const override { return on_this_machine_; }

 protected:
  struct Field {
    const char* text = nullptr;  // null for NULL
    size_t length = 0;
  };
  PgColumns columns_;
  std::vector<Field> fields_;
  std::vector<PgValue> values_;
  bool on_this_machine_ = false;  // the server is, sharing this process's cores
};

// A download's failure at `place` from the server's `result` (null: from the
// connection's own error).
Status PgReadFailure(const std::string& place, const PGresult* result,
                     PGconn* connection);

// Takes the results that end the statement on `connection` and frees them; false,
// with the first failure in *status, when one failed. *status is left as it was
// when none did.
bool PgFinishStatement(PGconn* connection, const std::string& place, Status* status);

// `connection` is in COPY OUT; `place` names the table in messages. The source
// borrows the connection, which must outlive it.
std::unique_ptr<RowSource> NewPgCopyRows(PGconn* connection, PgColumns columns,
                                         std::string place);

// `connection` has sent the query in single-row mode; `place` names the query in
// messages. The source borrows the connection, which must outlive it.
std::unique_ptr<RowSource> NewPgQueryRows(PGconn* connection, PgColumns columns,
                                          std::string place);

}  // namespace lspx
