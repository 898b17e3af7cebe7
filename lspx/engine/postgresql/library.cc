#include "engine/postgresql/library.h"

#include <libpq-fe.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "engine/platform/environment.h"
#include "engine/platform/shared_library.h"
#include "engine/postgresql/server.h"
#include "engine/postgresql/watch.h"

namespace lspx {

namespace {

// Debian's libpq5 package; its soname has not changed since PostgreSQL 8.2.
constexpr int kLibpqVersion = 5;

struct Libpq {
  std::string error;          // why it could not be loaded; empty once loaded
  bool require_auth = false;  // it has the keyword require_auth (libpq 16 and later)
#define LSPX_PQ(name) decltype(&::name) name = nullptr;
#include "engine/postgresql/library_functions.inc"
#undef LSPX_PQ
};

// libpq takes any connection parameter not given from a PG* variable (PGHOST,
// PGOPTIONS, PGSERVICE ...), and some that cannot be given at all (PGHOSTADDR for a
// single host, PGTZ): the request alone says where and how a transfer runs, so
// they are removed from the process's environment before libpq is first used.
void ForgetLibpqEnvironment() { RemoveEnvironmentVariables("PG"); }

const Libpq& Loaded() {
  static Libpq libpq;
  static std::once_flag once;
  // Every call into libpq comes here, several for each row of a download: once
  // loaded, the flag alone is read, not the once_flag's thread-local state.
  static std::atomic<bool> done{false};
  if (done.load(std::memory_order_acquire)) return libpq;
  std::call_once(once, [] {
    ForgetLibpqEnvironment();
    const std::string file = SharedLibraryName("pq", kLibpqVersion);
    void* handle = LoadSharedLibrary(file, &libpq.error);
    if (handle == nullptr) return;
#define LSPX_PQ(name)                                                                   \
  libpq.name = reinterpret_cast<decltype(&::name)>(SharedLibrarySymbol(handle, #name)); \
  if (libpq.name == nullptr && libpq.error.empty())                                     \
    libpq.error = file + " has no function " #name;
#include "engine/postgresql/library_functions.inc"
#undef LSPX_PQ
    // The library stays loaded for the process: results and connections may be
    // freed as late as its exit.
    if (!libpq.error.empty()) return;
    PQconninfoOption* options = libpq.PQconndefaults();
    for (PQconninfoOption* option = options;
         option != nullptr && option->keyword != nullptr; ++option) {
      libpq.require_auth =
          libpq.require_auth || std::strcmp(option->keyword, "require_auth") == 0;
    }
    if (options != nullptr) libpq.PQconninfoFree(options);
  });
  done.store(true, std::memory_order_release);
  return libpq;
}

// What a call needs: the loaded library. A call before LoadLibpq succeeded is
// the engine's own fault, and continuing would jump through a null pointer.
const Libpq& Ready() {
  const Libpq& libpq = Loaded();
  if (!libpq.error.empty()) {
    std::fputs("lspx: libpq called but not loaded\n", stderr);
    std::abort();
  }
  return libpq;
}

}  // namespace

bool LibpqHoldsAuthentication() { return Ready().require_auth; }

Status LoadLibpq() {
  const Libpq& libpq = Loaded();
  if (libpq.error.empty()) return Status();
  return Status::Failure(FailureKind::kSystem,
                         "The PostgreSQL client library cannot be loaded (" +
                             libpq.error + "); nothing was read or written. " +
                             SharedLibraryRemedy("libpq5"));
}

}  // namespace lspx

// libpq's functions as the engine calls them, each passed on to the loaded library.
extern "C" {

// The calls that wait for the server mark their waits, so that a watched
// connection's bound holds for each (watch.h).

PGconn* PQconnectStartParams(const char* const* keywords, const char* const* values,
                             int expand_dbname) {
  return lspx::Ready().PQconnectStartParams(keywords, values, expand_dbname);
}
PostgresPollingStatusType PQconnectPoll(PGconn* conn) {
  return lspx::Ready().PQconnectPoll(conn);
}
PQconninfoOption* PQconndefaults(void) { return lspx::Ready().PQconndefaults(); }
void PQconninfoFree(PQconninfoOption* connOptions) {
  lspx::Ready().PQconninfoFree(connOptions);
}
ConnStatusType PQstatus(const PGconn* conn) { return lspx::Ready().PQstatus(conn); }
int PQconnectionNeedsPassword(const PGconn* conn) {
  return lspx::Ready().PQconnectionNeedsPassword(conn);
}
char* PQerrorMessage(const PGconn* conn) { return lspx::Ready().PQerrorMessage(conn); }
int PQsocket(const PGconn* conn) { return lspx::Ready().PQsocket(conn); }
char* PQhost(const PGconn* conn) { return lspx::Ready().PQhost(conn); }
char* PQport(const PGconn* conn) { return lspx::Ready().PQport(conn); }
int PQbackendPID(const PGconn* conn) { return lspx::Ready().PQbackendPID(conn); }
void PQfinish(PGconn* conn) {
  lspx::PgUnwatch(conn);
  lspx::PgForgetServer(conn);
  lspx::Ready().PQfinish(conn);
}
PQnoticeProcessor PQsetNoticeProcessor(PGconn* conn, PQnoticeProcessor proc, void* arg) {
  return lspx::Ready().PQsetNoticeProcessor(conn, proc, arg);
}
PGresult* PQexec(PGconn* conn, const char* query) {
  lspx::PgWait wait(conn);
  return lspx::Ready().PQexec(conn, query);
}
PGresult* PQexecParams(PGconn* conn, const char* command, int nParams,
                       const Oid* paramTypes, const char* const* paramValues,
                       const int* paramLengths, const int* paramFormats,
                       int resultFormat) {
  lspx::PgWait wait(conn);
  return lspx::Ready().PQexecParams(conn, command, nParams, paramTypes, paramValues,
                                    paramLengths, paramFormats, resultFormat);
}
PGresult* PQprepare(PGconn* conn, const char* stmtName, const char* query, int nParams,
                    const Oid* paramTypes) {
  lspx::PgWait wait(conn);
  return lspx::Ready().PQprepare(conn, stmtName, query, nParams, paramTypes);
}
PGresult* PQdescribePrepared(PGconn* conn, const char* stmt) {
  lspx::PgWait wait(conn);
  return lspx::Ready().PQdescribePrepared(conn, stmt);
}
int PQsendQuery(PGconn* conn, const char* query) {
  return lspx::Ready().PQsendQuery(conn, query);
}
int PQsendQueryPrepared(PGconn* conn, const char* stmtName, int nParams,
                        const char* const* paramValues, const int* paramLengths,
                        const int* paramFormats, int resultFormat) {
  return lspx::Ready().PQsendQueryPrepared(conn, stmtName, nParams, paramValues,
                                           paramLengths, paramFormats, resultFormat);
}
int PQsetSingleRowMode(PGconn* conn) { return lspx::Ready().PQsetSingleRowMode(conn); }
PGresult* PQgetResult(PGconn* conn) {
  // A result already read (a row of single-row mode) is no wait.
  if (!lspx::Ready().PQisBusy(conn)) return lspx::Ready().PQgetResult(conn);
  lspx::PgWait wait(conn);
  return lspx::Ready().PQgetResult(conn);
}
int PQisBusy(PGconn* conn) { return lspx::Ready().PQisBusy(conn); }
int PQconsumeInput(PGconn* conn) { return lspx::Ready().PQconsumeInput(conn); }
int PQputCopyData(PGconn* conn, const char* buffer, int nbytes) {
  lspx::PgWait wait(conn);
  return lspx::Ready().PQputCopyData(conn, buffer, nbytes);
}
int PQputCopyEnd(PGconn* conn, const char* errormsg) {
  lspx::PgWait wait(conn);
  return lspx::Ready().PQputCopyEnd(conn, errormsg);
}
int PQgetCopyData(PGconn* conn, char** buffer, int async) {
  // A row already read is no wait: only a call that would block is marked.
  int length = lspx::Ready().PQgetCopyData(conn, buffer, 1);
  if (length != 0 || async) return length;
  lspx::PgWait wait(conn);
  return lspx::Ready().PQgetCopyData(conn, buffer, 0);
}
ExecStatusType PQresultStatus(const PGresult* res) {
  return lspx::Ready().PQresultStatus(res);
}
char* PQresultErrorField(const PGresult* res, int fieldcode) {
  return lspx::Ready().PQresultErrorField(res, fieldcode);
}
const char* PQparameterStatus(const PGconn* conn, const char* paramName) {
  return lspx::Ready().PQparameterStatus(conn, paramName);
}
int PQntuples(const PGresult* res) { return lspx::Ready().PQntuples(res); }
char* PQcmdTuples(PGresult* res) { return lspx::Ready().PQcmdTuples(res); }
int PQnfields(const PGresult* res) { return lspx::Ready().PQnfields(res); }
char* PQfname(const PGresult* res, int field_num) {
  return lspx::Ready().PQfname(res, field_num);
}
Oid PQftype(const PGresult* res, int field_num) {
  return lspx::Ready().PQftype(res, field_num);
}
int PQfmod(const PGresult* res, int field_num) {
  return lspx::Ready().PQfmod(res, field_num);
}
char* PQgetvalue(const PGresult* res, int tup_num, int field_num) {
  return lspx::Ready().PQgetvalue(res, tup_num, field_num);
}
int PQgetlength(const PGresult* res, int tup_num, int field_num) {
  return lspx::Ready().PQgetlength(res, tup_num, field_num);
}
int PQgetisnull(const PGresult* res, int tup_num, int field_num) {
  return lspx::Ready().PQgetisnull(res, tup_num, field_num);
}
void PQclear(PGresult* res) { lspx::Ready().PQclear(res); }
void PQfreemem(void* ptr) { lspx::Ready().PQfreemem(ptr); }
char* PQescapeLiteral(PGconn* conn, const char* str, size_t len) {
  return lspx::Ready().PQescapeLiteral(conn, str, len);
}

}  // extern "C"
