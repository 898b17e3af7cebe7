#include "engine/postgresql/system.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <thread>

#include "engine/base/identifier.h"
#include "engine/platform/cores.h"
#include "engine/platform/secret.h"
#include "engine/postgresql/connect.h"
#include "engine/postgresql/range_rows.h"
#include "engine/postgresql/ranges.h"
#include "engine/postgresql/rows.h"
#include "engine/postgresql/server.h"
#include "engine/postgresql/settings.h"
#include "engine/postgresql/sink.h"

namespace lspx {

namespace {

// Tables from this size on are read by several connections, in ranges of about
// this much of the table each: a range's rows fit in what a reader may fill ahead.
constexpr int64_t kRangedBytes = 8 << 20;
constexpr int64_t kRangeBytes = 1 << 20;
constexpr size_t kMostRanges = 4096;
// How long a reader behind a pooler waits for a server connection of the pool: one
// free comes at once; the download goes on without one that does not.
constexpr int kPooledReaderMilliseconds = 1000;

// The search path of the engine's own statements inside a transaction: the
// server's own functions, operators and types only.
constexpr char kEnginePath[] = "SET LOCAL search_path = pg_catalog, pg_temp";

// The catalog queries, each with one parameter, a table's name as the server
// resolves it: the relation it leads to (its OID, schema, name and kind); and the
// same with all the rest that a transfer asks of it, in one round trip: whether
// row-level security applies to the role, its primary key's column numbers
// ("1 3"), and a row for each column (number, name, type, modifier, NOT NULL,
// generated, the type's text), or one row of nulls for a table without columns.
// Either may run under the role's search path: every function and operator in
// them is pg_catalog's.
constexpr char kResolveQuery[] =
    "SELECT c.oid, n.nspname, c.relname, c.relkind FROM pg_catalog.pg_class c "
    "JOIN pg_catalog.pg_namespace n ON n.oid OPERATOR(pg_catalog.=) c.relnamespace "
    "WHERE c.oid OPERATOR(pg_catalog.=) "
    "pg_catalog.to_regclass($1)::pg_catalog.oid";
// The table's own row comes first, once (OFFSET 0 keeps the planner from
// evaluating its functions again for each column).
constexpr char kDescribeQuery[] =
    "SELECT t.*, a.attnum, a.attname, a.atttypid, a.atttypmod, a.attnotnull, "
    "a.attgenerated OPERATOR(pg_catalog.<>) '', "
    "pg_catalog.format_type(a.atttypid, a.atttypmod) FROM (SELECT c.oid, n.nspname, "
    "c.relname, c.relkind, pg_catalog.row_security_active(c.oid::pg_catalog.regclass), "
    "i.indkey::pg_catalog.text FROM pg_catalog.pg_class c "
    "JOIN pg_catalog.pg_namespace n ON n.oid OPERATOR(pg_catalog.=) c.relnamespace "
    "LEFT JOIN pg_catalog.pg_index i ON i.indrelid OPERATOR(pg_catalog.=) c.oid "
    "AND i.indisprimary "
    "WHERE c.oid OPERATOR(pg_catalog.=) pg_catalog.to_regclass($1)::pg_catalog.oid "
    "OFFSET 0) t "
    "LEFT JOIN pg_catalog.pg_attribute a ON a.attrelid OPERATOR(pg_catalog.=) t.oid "
    "AND a.attnum OPERATOR(pg_catalog.>) 0 AND NOT a.attisdropped ORDER BY a.attnum";

// The columns of kDescribeQuery's rows.
enum DescribedColumn {
  kOid,
  kSchema,
  kRelation,
  kKind,
  kRowSecurity,
  kKey,
  kNumber,
  kName,
  kType,
  kModifier,
  kNotNull,
  kGenerated,
  kDeclared,
};

// A table as the catalog describes it.
struct TableInfo {
  std::string oid;
  std::string qualified;  // "schema"."name", quoted
  std::string name;       // the relation's own name, unquoted, as the server names it
  char kind = 'r';  // pg_class.relkind: 'r' a table, 'p' partitioned, 'v' a view ...
  std::vector<Column> columns;
  std::vector<PgCell> cells;
  std::vector<uint32_t> types;   // each column's type OID
  std::vector<int> numbers;      // each column's attnum
  std::vector<bool> writable;    // not generated
  std::vector<std::string> key;  // the primary key's columns in key order
  bool row_security = false;     // applies to the role
};

class PgSystem : public System {
 public:
  PgSystem(PgSettings settings, Direction direction)
      : settings_(std::move(settings)), direction_(direction) {}
  ~PgSystem() override {
    Forget(&password_);
    if (connection_ != nullptr) PQfinish(connection_);
  }

  Status SignOn(const std::string& profile, const std::string& password) override {
    Status status = PgConnect(settings_, profile, password, &connection_);
    if (!status.ok()) return status;
    // The readers of a table's ranges share this connection's snapshot, which
    // only its own server has: they go to the host that served, whatever the list.
    readers_ = settings_;
    if (settings_.HostList()) {
      readers_.host = PQhost(connection_);
      readers_.port = PQport(connection_);
      readers_.target_session_attrs = "any";
    }
    // Kept only for the connections that read a table's ranges, and forgotten
    // once they have signed on or the transfer ends.
    profile_ = profile;
    password_ = password;
    return Status();
  }

  Status ReadTable(const Setting& table, std::unique_ptr<RowSource>* rows) override {
    Status status = StartReading(table, rows);
    // The readers of its ranges, if any, have signed on.
    Forget(&password_);
    return status;
  }

  Status ReadQuery(const Setting& query, std::unique_ptr<RowSource>* rows) override {
    Forget(&password_);  // only a table's ranges sign on again
    std::string place = "Query on line " + std::to_string(query.line) + " of the request";
    Status status =
        Exec(PgBegin(settings_, "BEGIN READ ONLY").c_str(), PGRES_COMMAND_OK, place, "");
    if (!status.ok()) return status;
    // The query goes to the server as it is, alone: a prepared statement holds one
    // statement, and the read-only transaction refuses any write when it runs.
    PgResult prepared(PQprepare(connection_, "", query.value.c_str(), 0, nullptr));
    if (PQresultStatus(prepared.get()) != PGRES_COMMAND_OK) {
      std::string reason = PgReason(prepared.get(), connection_);
      if (reason.find("multiple commands") != std::string::npos) {
        return Status::Failure(FailureKind::kNotPermitted,
                               place +
                                   " holds more than one statement; a download runs one "
                                   "statement that only reads.");
      }
      return Status::Failure(PgFailureKind(PgSqlState(prepared.get())),
                             place + " cannot run: " + reason + ".");
    }
    PgResult described(PQdescribePrepared(connection_, ""));
    if (PQresultStatus(described.get()) != PGRES_COMMAND_OK) {
      return Status::Failure(
          FailureKind::kSystem,
          place + " cannot run: " + PgReason(described.get(), connection_) + ".");
    }
    int count = PQnfields(described.get());
    if (count == 0) return QueryWithoutColumns(query);  // not sent: it may write
    PgColumns columns;
    for (int i = 0; i < count; ++i) {
      Column column;
      column.name = PQfname(described.get(), i);
      uint32_t type = PQftype(described.get(), i);
      column.type = PgColumnType(type, PQfmod(described.get(), i));
      columns.columns.push_back(column);
      columns.cells.push_back(PgCellOf(type));
    }
    if (PQsendQueryPrepared(connection_, "", 0, nullptr, nullptr, nullptr, 0) != 1 ||
        PQsetSingleRowMode(connection_) != 1) {
      return Status::Failure(
          FailureKind::kSystem,
          place + " cannot run: " + PgReason(nullptr, connection_) + ".");
    }
    *rows = NewPgQueryRows(connection_, std::move(columns), place);
    return Status();
  }

  Status WriteTable(const Setting& table, const std::vector<std::string>& names,
                    bool replace, std::unique_ptr<RowSink>* rows) override {
    Forget(&password_);
    if (direction_ == Direction::kDownload) {
      return Status::Failure(FailureKind::kNotPermitted,
                             settings_.Where() +
                                 " was opened for a download, which does not "
                                 "write.");
    }
    Status status = StartCopyIn(table, names, replace, rows);
    if (!status.ok()) PgResult rollback(PQexec(connection_, "ROLLBACK"));
    return status;
  }

 private:
  // The upload's transaction begun and its COPY FROM under way, in a sink. A
  // failure leaves the transaction for the caller to roll back.
  Status StartCopyIn(const Setting& table, const std::vector<std::string>& names,
                     bool replace, std::unique_ptr<RowSink>* rows) {
    std::string subject = TableSubject(table);
    std::string nothing = " Nothing was written to table " + table.value + ".";
    TableInfo info;
    Status status = BeginUpload(table, nothing, &info);
    if (!status.ok()) return status;
    std::vector<size_t> chosen;
    status = ChooseColumns(info.columns, info.writable, names, table.value, &chosen);
    if (!status.ok()) return status;
    std::vector<Column> columns;
    std::vector<PgCell> cells;
    // Binary when the engine checks every column's type itself: the server then
    // stores the values without parsing them. Any other type needs the text.
    std::vector<PgWire> wires;
    std::string sql = "COPY " + info.qualified + " (";
    for (size_t i = 0; i < chosen.size(); ++i) {
      columns.push_back(info.columns[chosen[i]]);
      cells.push_back(info.cells[chosen[i]]);
      PgWire wire;
      if (PgWireOf(info.types[chosen[i]], &wire)) wires.push_back(wire);
      sql += (i > 0 ? ", " : "") + QuoteIdentifier(info.columns[chosen[i]].name);
    }
    // A relation that cannot be locked ahead (a foreign table) may change its types
    // until the COPY locks it: the server then reads the values as text, for the
    // types it has, and never takes one type's bytes for another's.
    if (wires.size() != chosen.size() || !Lockable(info)) wires.clear();
    sql += wires.empty() ? ") FROM STDIN" : ") FROM STDIN (FORMAT binary)";
    // Replace empties the table with DELETE in the same transaction (the DELETE
    // privilege): readers see the old rows until the upload commits. Only the
    // table's own rows: the COPY writes no inheriting table either.
    if (replace) {
      std::string empty = "DELETE FROM " + OnlyTheTable(info);
      status = Exec(empty.c_str(), PGRES_COMMAND_OK,
                    subject + ", emptied for Mode = replace,", nothing);
      if (!status.ok()) return status;
    }
    status = Exec(sql.c_str(), PGRES_COPY_IN, subject, nothing);
    if (!status.ok()) return status;
    *rows = NewPgCopySink(connection_, std::move(columns), std::move(cells),
                          std::move(wires), table.value, info.name);
    return Status();
  }

  // A table's rows, by several connections in ranges of its key where that is
  // worth it, else by one COPY on this one.
  Status StartReading(const Setting& table, std::unique_ptr<RowSource>* rows) {
    std::string subject = TableSubject(table);
    // One snapshot for the whole table, which connections reading its ranges share;
    // the catalog is read in it too.
    Status status = Exec(
        PgBegin(settings_, "BEGIN ISOLATION LEVEL REPEATABLE READ, READ ONLY").c_str(),
        PGRES_COMMAND_OK, subject, "");
    if (!status.ok()) return status;
    TableInfo info;
    status = Describe(table, table.value, &info);
    if (!status.ok()) return status;
    LeaveOutGenerated(&info);
    std::string select = "SELECT ";
    for (size_t i = 0; i < info.columns.size(); ++i) {
      select += (i > 0 ? ", " : "") + QuoteIdentifier(info.columns[i].name);
    }
    select += " FROM " + OnlyTheTable(info);
    if (RangeKey(info) != nullptr) {
      status = ReadRanges(info, select, subject, rows);
      if (!status.ok() || *rows != nullptr) return status;
    }
    // The engine's own path from here on, set with the statement that reads.
    std::string sql = std::string(kEnginePath) + "; COPY (" + select;
    for (size_t i = 0; i < info.key.size(); ++i) {
      sql += (i > 0 ? ", " : " ORDER BY ") + QuoteIdentifier(info.key[i]);
    }
    sql += ") TO STDOUT";
    status = Exec(sql.c_str(), PGRES_COPY_OUT, subject, "");
    if (!status.ok()) return status;
    *rows = NewPgCopyRows(
        connection_, PgColumns{std::move(info.columns), std::move(info.cells)}, subject);
    return Status();
  }

  static std::string TableSubject(const Setting& table) {
    return "Table " + table.value + " (request line " + std::to_string(table.line) + ")";
  }

  // Runs `sql` (text of this library's own, names quoted) and expects `expected`.
  Status Exec(const char* sql, ExecStatusType expected, const std::string& subject,
              const std::string& consequence) {
    PgResult result(PQexec(connection_, sql));
    if (PQresultStatus(result.get()) == expected) return Status();
    return Refusal(result.get(), subject, consequence);
  }

  Status Refusal(const PGresult* result, const std::string& subject,
                 const std::string& consequence) {
    std::string state = PgSqlState(result);
    std::string reason = PgReason(result, connection_);
    if (state == "55P03") {
      return Status::Failure(FailureKind::kSystem,
                             subject +
                                 " is locked by another session, and its lock was not "
                                 "free within LockTimeout = " +
                                 std::to_string(settings_.lock_timeout) +
                                 " seconds: " + reason + "." + consequence);
    }
    return Status::Failure(PgFailureKind(state), subject + ": the server refused it: " +
                                                     reason + "." + consequence);
  }

  // The primary key's one column when it is an integer, whose ranges split the
  // table; null otherwise.
  static const Column* RangeKey(const TableInfo& info) {
    if (info.key.size() != 1) return nullptr;
    for (size_t i = 0; i < info.columns.size(); ++i) {
      if (info.columns[i].name == info.key[0] && info.cells[i] == PgCell::kInteger) {
        return &info.columns[i];
      }
    }
    return nullptr;
  }

  // The one place that asks how many cores the process may run on.
  static size_t RangeReaders() { return PgRangeReaders(UsableCores()); }

  // The server's slots, inside a savepoint: a server that cannot tell them (an
  // engine without pg_stat_activity or advisory locks) leaves no room, and the
  // transaction usable. *admitting: this transfer holds the admission lock.
  PgSlots ReadSlots(bool* admitting) {
    PgSlots slots;
    PgResult saved(PQexec(connection_, "SAVEPOINT lspx_slots"));
    PgResult admit(PQexec(connection_, kPgAdmitStatement));
    *admitting = PQresultStatus(admit.get()) == PGRES_TUPLES_OK;
    PgResult read(*admitting ? PQexec(connection_, kPgSlotsStatement) : nullptr);
    bool ok = PQresultStatus(read.get()) == PGRES_TUPLES_OK && PQntuples(read.get()) == 1;
    PgResult back(PQexec(connection_, ok ? "RELEASE SAVEPOINT lspx_slots"
                                         : "ROLLBACK TO SAVEPOINT lspx_slots"));
    if (!ok) return slots;
    auto number = [&](int column) {
      return std::strtoll(PQgetvalue(read.get(), 0, column), nullptr, 10);
    };
    slots.most = number(0);
    slots.reserved = number(1) + number(2);  // "" (NULL) reads as 0
    slots.in_use = number(3);
    return slots;
  }

  // Whether a connection pooler (PgBouncer) stands between this connection and the
  // server session it is in: the server's process is not the one that the sign-on
  // named. The server's slots do not show the pool's server connections, and other
  // transfers' transactions may hold them all. A server that cannot tell counts as
  // direct: its slots, if it can tell them, decide.
  bool BehindPooler() {
    PgResult saved(PQexec(connection_, "SAVEPOINT lspx_session"));
    PgResult told(PQexec(connection_, "SELECT pg_catalog.pg_backend_pid()"));
    bool ok = PQresultStatus(told.get()) == PGRES_TUPLES_OK && PQntuples(told.get()) == 1;
    PgResult back(PQexec(connection_, ok ? "RELEASE SAVEPOINT lspx_session"
                                         : "ROLLBACK TO SAVEPOINT lspx_session"));
    return ok && std::strtoll(PQgetvalue(told.get(), 0, 0), nullptr, 10) !=
                     PQbackendPID(connection_);
  }

  // A connection in a read-only transaction with `snapshot` set, or null. Its every
  // statement runs in that transaction, which sets what the text of values depends
  // on. `pooled`: its transaction waits for a server connection of the pool at
  // most kPooledReaderMilliseconds; one that gets none by then is not used.
  PGconn* OpenReader(const std::string& snapshot, bool pooled) const {
    PGconn* reader = nullptr;
    if (!PgSignOn(readers_, profile_, password_, &reader).ok()) return nullptr;
    // The snapshot first: SET TRANSACTION SNAPSHOT comes before all else. A range
    // is read in key order from the key's index. Without statistics (a table not
    // analyzed yet, as after an upload) the planner guesses a few rows a range and
    // sorts a bitmap scan instead, which costs the server twice as much.
    std::string begin =
        PgBegin(settings_,
                "BEGIN ISOLATION LEVEL REPEATABLE READ, READ ONLY; " + snapshot) +
        "; SET LOCAL enable_sort = off; " + kEnginePath;
    PgResult begun(pooled ? PgExecWithin(reader, begin.c_str(), kPooledReaderMilliseconds)
                          : PQexec(reader, begin.c_str()));
    if (PQresultStatus(begun.get()) == PGRES_COMMAND_OK) return reader;
    PQfinish(reader);
    return nullptr;
  }

  // The statement that sets this transaction's snapshot in another's, in
  // *snapshot. A server with no snapshot to share leaves it empty, and this
  // connection in a new transaction for one statement to read the table in.
  Status ExportSnapshot(const std::string& subject, std::string* snapshot) {
    PgResult exported(PQexec(connection_, "SELECT pg_catalog.pg_export_snapshot()"));
    if (PQresultStatus(exported.get()) != PGRES_TUPLES_OK) {
      PgResult back(PQexec(connection_, "ROLLBACK"));
      Status status = Exec(PgBegin(settings_, "BEGIN READ ONLY").c_str(),
                           PGRES_COMMAND_OK, subject, "");
      if (!status.ok()) return status;
      return Exec(kEnginePath, PGRES_COMMAND_OK, subject, "");
    }
    char* literal = PQescapeLiteral(connection_, PQgetvalue(exported.get(), 0, 0),
                                    std::strlen(PQgetvalue(exported.get(), 0, 0)));
    if (literal == nullptr) return Status();
    *snapshot = std::string("SET TRANSACTION SNAPSHOT ") + literal;
    PQfreemem(literal);
    return Status();
  }

  // Up to `wanted` readers in `snapshot`, which the caller PQfinish()es. Each signs
  // on as this one did, and sees only what this one sees; they sign on at the same
  // time, each on a thread of its own. One that cannot is not used.
  std::vector<PGconn*> OpenReaders(size_t wanted, const std::string& snapshot,
                                   bool pooled) const {
    std::vector<PGconn*> readers(wanted, nullptr);
    std::vector<std::thread> signing;
    for (PGconn*& reader : readers) {
      signing.emplace_back(
          [this, &reader, &snapshot, pooled] { reader = OpenReader(snapshot, pooled); });
    }
    for (std::thread& thread : signing) thread.join();
    readers.erase(std::remove(readers.begin(), readers.end(), nullptr), readers.end());
    return readers;
  }

  // A large table read by several connections in the snapshot of this one's
  // transaction, range by range of its key. Leaves *rows empty, with the
  // transaction still usable, when the table is small or the server cannot share
  // its snapshot: one statement reads it then.
  Status ReadRanges(const TableInfo& info, const std::string& select,
                    const std::string& subject, std::unique_ptr<RowSource>* rows) {
    // Where no readers pay, the table's size is not even asked.
    size_t readers_wanted = RangeReaders();
    if (readers_wanted < 2) return Status();
    Status status = Exec(kEnginePath, PGRES_COMMAND_OK, subject, "");
    if (!status.ok()) return status;
    std::string key = QuoteIdentifier(RangeKey(info)->name);
    std::string plan = "SELECT pg_catalog.pg_relation_size(" + info.oid +
                       "::pg_catalog.oid), (SELECT pg_catalog.min(" + key + ") FROM " +
                       OnlyTheTable(info) + "), (SELECT pg_catalog.max(" + key +
                       ") FROM " + OnlyTheTable(info) + ")";
    PgResult planned(PQexec(connection_, plan.c_str()));
    if (PQresultStatus(planned.get()) != PGRES_TUPLES_OK) {
      return Refusal(planned.get(), subject, "");
    }
    int64_t bytes = std::strtoll(PQgetvalue(planned.get(), 0, 0), nullptr, 10);
    if (bytes < kRangedBytes || PQgetisnull(planned.get(), 0, 1)) return Status();
    int64_t low = std::strtoll(PQgetvalue(planned.get(), 0, 1), nullptr, 10);
    int64_t high = std::strtoll(PQgetvalue(planned.get(), 0, 2), nullptr, 10);
    bool pooled = BehindPooler();
    std::string snapshot;
    status = ExportSnapshot(subject, &snapshot);
    if (!status.ok() || snapshot.empty()) return status;
    // Readers take only slots that other transfers will not need to sign on; one
    // transfer at a time counts them and signs its readers on. Behind a pooler the
    // pool bounds the server connections instead, and a reader gives up its wait
    // for one: transfers that each hold one and wait for more never wait for good.
    bool admitting = false;
    size_t wanted = pooled ? readers_wanted
                           : PgReadersWithRoom(ReadSlots(&admitting), readers_wanted);
    struct Admitted {
      PGconn* connection;
      bool* admitting;
      ~Admitted() {
        if (*admitting) PQclear(PQexec(connection, kPgAdmittedStatement));
      }
    } admitted{connection_, &admitting};
    if (wanted < 2) return Status();
    std::vector<PGconn*> readers = OpenReaders(wanted, snapshot, pooled);
    if (readers.size() < 2) {
      // Too few connections to be worth it: one statement reads the table.
      for (PGconn* reader : readers) PQfinish(reader);
      return Status();
    }
    size_t ranges = std::clamp<size_t>(static_cast<size_t>(bytes / kRangeBytes),
                                       4 * readers.size(), kMostRanges);
    *rows = NewPgRangeRows(std::move(readers),
                           PgRangeStatements(select, key, low, high, ranges),
                           PgColumns{info.columns, info.cells}, subject);
    return Status();
  }

  // A download writes the columns an upload can give: generated ones come from
  // the others.
  static void LeaveOutGenerated(TableInfo* info) {
    size_t kept = 0;
    for (size_t i = 0; i < info->columns.size(); ++i) {
      if (!info->writable[i]) continue;
      if (kept != i) info->columns[kept] = std::move(info->columns[i]);
      info->cells[kept] = info->cells[i];
      info->types[kept] = info->types[i];
      info->numbers[kept] = info->numbers[i];
      info->writable[kept++] = true;
    }
    info->columns.resize(kept);
    info->cells.resize(kept);
    info->types.resize(kept);
    info->numbers.resize(kept);
    info->writable.resize(kept);
  }

  // Runs `query`, one of the catalog queries above, with its one parameter. On
  // success *rows holds its rows; on failure the server's refusal of it, with
  // `consequence`, is returned and *rows holds the refusal.
  Status Rows(const char* query, const std::string& parameter, const std::string& subject,
              const std::string& consequence, PgResult* rows) {
    const char* values[] = {parameter.c_str()};
    rows->reset(
        PQexecParams(connection_, query, 1, nullptr, values, nullptr, nullptr, 0));
    if (PQresultStatus(rows->get()) == PGRES_TUPLES_OK) return Status();
    return Refusal(rows->get(), subject, consequence);
  }

  // The table that `table` names as the server resolves it (its identifier rules
  // and the role's search path), inside the transfer's transaction. Once it is
  // described, the transaction's statements resolve no name through the role's
  // path: they name the table by its schema, and every function and operator by
  // pg_catalog, so that nothing another role put on that path runs in their place.
  Status Resolve(const Setting& table, TableInfo* info) {
    std::string subject = TableSubject(table);
    PgResult found;
    Status status = Rows(kResolveQuery, table.value, subject, "", &found);
    if (!status.ok()) return status;
    if (PQntuples(found.get()) != 1) return NoTable(table.value, table.line);
    info->oid = PQgetvalue(found.get(), 0, 0);
    info->name = PQgetvalue(found.get(), 0, 2);
    info->qualified = QuoteIdentifier(PQgetvalue(found.get(), 0, 1)) + "." +
                      QuoteIdentifier(info->name);
    info->kind = PQgetvalue(found.get(), 0, 3)[0];
    return Status();
  }

  Status NoTable(const std::string& name, int line) const {
    return Status::Failure(FailureKind::kSystem, settings_.Where() + " has no table " +
                                                     name + " (request line " +
                                                     std::to_string(line) + ").");
  }

  // An upload's transaction begun, its table locked against changes to its columns,
  // and described once the lock is held: the types the rows are sent in are those
  // the table has until the upload ends.
  Status BeginUpload(const Setting& table, const std::string& nothing, TableInfo* info) {
    std::string subject = TableSubject(table);
    Status status =
        Exec(PgBegin(settings_, "BEGIN").c_str(), PGRES_COMMAND_OK, subject, nothing);
    if (!status.ok()) return status;
    TableInfo found;
    status = Resolve(table, &found);
    if (!status.ok()) return status;
    // The engine's own path from here on, with the lock the COPY takes itself (and
    // DELETE), which waits for LockTimeout like theirs. The name then leads to the
    // table locked, which may not be the one it led to before the wait (dropped
    // and made again meanwhile): that one is described. All three go in one round
    // trip.
    std::string path_and_lock = kEnginePath;
    if (Lockable(found)) {
      path_and_lock += "; LOCK TABLE ONLY " + found.qualified + " IN ROW EXCLUSIVE MODE";
    }
    status = DescribeAfter(path_and_lock, table, found.qualified, nothing, info);
    if (!status.ok()) return status;
    return RefuseRowSecurity(table, *info, nothing);
  }

  // Describe, with `statements` run before it in the same round trip: a refusal of
  // any of them is returned, with `consequence`. `name` goes into the text as a
  // literal, which PQescapeLiteral makes.
  Status DescribeAfter(const std::string& statements, const Setting& table,
                       const std::string& name, const std::string& consequence,
                       TableInfo* info) {
    char* literal = PQescapeLiteral(connection_, name.c_str(), name.size());
    if (literal == nullptr) {
      return Status::Failure(FailureKind::kSystem, TableSubject(table) + ": " +
                                                       PgReason(nullptr, connection_) +
                                                       "." + consequence);
    }
    std::string sql = kDescribeQuery;
    sql.replace(sql.find("$1"), 2, literal);
    PQfreemem(literal);
    PgResult described(PQexec(connection_, (statements + "; " + sql).c_str()));
    if (PQresultStatus(described.get()) != PGRES_TUPLES_OK) {
      return Refusal(described.get(), TableSubject(table), consequence);
    }
    return ReadDescription(table, name, described.get(), info);
  }

  // COPY FROM, the only way the rows go in, is refused by the server for a table
  // whose row-level security applies to the role; the policies are not passed by.
  Status RefuseRowSecurity(const Setting& table, const TableInfo& info,
                           const std::string& nothing) const {
    if (!info.row_security) return Status();
    return Status::Failure(
        FailureKind::kNotPermitted,
        TableSubject(table) + " has row-level security for profile " + profile_ +
            ", and an upload writes with COPY, which the server does not allow under "
            "row-level security." +
            nothing +
            " A role that the table's policies do not bind (its owner, or a role with "
            "BYPASSRLS) can upload to it.");
  }

  // LOCK TABLE takes tables, partitioned tables and views.
  static bool Lockable(const TableInfo& info) {
    return info.kind == 'r' || info.kind == 'p' || info.kind == 'v';
  }

  // The table without the tables that inherit from it, whose rows are theirs. A
  // partitioned table has no rows of its own: its partitions' are its rows.
  static std::string OnlyTheTable(const TableInfo& info) {
    return (info.kind == 'p' ? "" : "ONLY ") + info.qualified;
  }

  // The table that `name` leads to, with its columns, primary key and whether
  // row-level security applies, from the catalog in one query. `table` is what
  // the request named, for messages.
  Status Describe(const Setting& table, const std::string& name, TableInfo* info) {
    std::string subject = TableSubject(table);
    PgResult described;
    Status status = Rows(kDescribeQuery, name, subject, "", &described);
    if (!status.ok()) return status;
    return ReadDescription(table, name, described.get(), info);
  }

  // The rows of kDescribeQuery into *info.
  Status ReadDescription(const Setting& table, const std::string& name,
                         const PGresult* rows, TableInfo* info) {
    std::string subject = TableSubject(table);
    if (PQntuples(rows) == 0) return NoTable(name, table.line);
    info->oid = PQgetvalue(rows, 0, kOid);
    info->name = PQgetvalue(rows, 0, kRelation);
    info->qualified =
        QuoteIdentifier(PQgetvalue(rows, 0, kSchema)) + "." + QuoteIdentifier(info->name);
    info->kind = PQgetvalue(rows, 0, kKind)[0];
    info->row_security = PQgetvalue(rows, 0, kRowSecurity)[0] == 't';
    for (int row = 0; row < PQntuples(rows); ++row) {
      if (PQgetisnull(rows, row, kNumber)) continue;  // no columns
      Column column;
      column.name = PQgetvalue(rows, row, kName);
      uint32_t type =
          static_cast<uint32_t>(std::strtoul(PQgetvalue(rows, row, kType), nullptr, 10));
      int32_t modifier = static_cast<int32_t>(
          std::strtol(PQgetvalue(rows, row, kModifier), nullptr, 10));
      column.type = PgColumnType(type, modifier);
      column.not_null = PQgetvalue(rows, row, kNotNull)[0] == 't';
      column.declared = PQgetvalue(rows, row, kDeclared);
      info->numbers.push_back(std::atoi(PQgetvalue(rows, row, kNumber)));
      info->writable.push_back(PQgetvalue(rows, row, kGenerated)[0] != 't');
      info->cells.push_back(PgCellOf(type));
      info->types.push_back(type);
      info->columns.push_back(column);
    }
    if (info->columns.empty()) {
      return Status::Failure(FailureKind::kSystem, subject + " has no columns.");
    }
    if (!PQgetisnull(rows, 0, kKey)) ReadKey(PQgetvalue(rows, 0, kKey), info);
    return Status();
  }

  // The primary key's columns from its column numbers, "1 3", in key order.
  static void ReadKey(const char* p, TableInfo* info) {
    const char* end = p + std::strlen(p);
    while (p < end) {
      int number = 0;
      auto [next, error] = std::from_chars(p, end, number);
      if (error != std::errc()) break;
      for (size_t i = 0; i < info->numbers.size(); ++i) {
        if (info->numbers[i] == number) info->key.push_back(info->columns[i].name);
      }
      p = next;
      while (p < end && *p == ' ') ++p;
    }
  }

  PgSettings settings_;
  PgSettings readers_;  // settings_, held to the host that served a list
  Direction direction_;
  PGconn* connection_ = nullptr;
  std::string profile_, password_;
};

}  // namespace

Status OpenPgSystem(const Request& request, std::unique_ptr<System>* system) {
  PgSettings settings;
  Status status = ReadPgSettings(request, &settings);
  if (!status.ok()) return status;
  *system = std::make_unique<PgSystem>(std::move(settings), request.direction);
  return Status();
}

}  // namespace lspx
