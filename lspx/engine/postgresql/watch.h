// A bound on every wait for the server once signed on. A server that is stopped,
// or a COMMIT waiting for a standby that is not there, answers nothing, and the
// server's own statement_timeout cannot help: libpq would wait on its socket for
// ever. A watched connection whose wait lasts longer than its bound is cut (its
// socket shut down), so that the waiting call returns with a failure; the
// connection stays marked as cut until it is finished.
//
// The libpq calls that wait (library.cc) mark their waits themselves; code
// that polls the socket itself marks its wait with PgWait.
#pragma once

#include <libpq-fe.h>

#include <string>

namespace lspx {

// Seconds beyond StatementTimeout that a wait may last: the server's own answer
// to a statement that ran too long comes first.
constexpr int kPgAnswerSeconds = 3;

// Watches `connection`, signed on, so that no wait for the server lasts longer
// than `statement_timeout` + kPgAnswerSeconds seconds; 0 sets no bound. False
// when no descriptor is left to watch it with. The watch borrows the connection
// until PgUnwatch, which PQfinish calls.
bool PgWatch(PGconn* connection, int statement_timeout);

// Stops watching `connection`; before it is finished.
void PgUnwatch(PGconn* connection);

// Whether a wait on `connection` outlasted its bound and the connection was cut.
bool PgWaitCut(const PGconn* connection);

// The reason for a cut connection's failure, naming the bound that was reached.
std::string PgCutReason(const PGconn* connection);

// Marks a wait for the server on `connection` while it is in scope.
class PgWait {
 public:
  explicit PgWait(PGconn* connection);
  ~PgWait();
  PgWait(const PgWait&) = delete;
  PgWait& operator=(const PgWait&) = delete;

 private:
  PGconn* connection_;
};

}  // namespace lspx
