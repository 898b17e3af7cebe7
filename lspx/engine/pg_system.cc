#include "pg_system.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <thread>

#include "ascii.h"
#include "identifier.h"
#include "pg_connect.h"
#include "pg_range_rows.h"
#include "pg_ranges.h"
#include "pg_rows.h"
#include "pg_server.h"
#include "pg_settings.h"
#include "pg_sink.h"
#include "secret.h"

namespace lspx {

namespace {

// Tables from this size on are read by several connections, in ranges of about
// this much of the table each: a range's rows fit in what a reader may fill ahead.
constexpr int64_t kRangedBytes = 8 << 20;
constexpr int64_t kRangeBytes = 1 << 20;
constexpr size_t kMostRanges = 4096;

// A table as the catalog describes it.
struct TableInfo {
  std::string oid;
  std::string qualified;  // "schema"."name", quoted
  std::vector<Column> columns;
  std::vector<PgCell> cells;
  std::vector<uint32_t> types;   // each column's type OID
  std::vector<int> numbers;      // each column's attnum
  std::vector<bool> writable;    // not generated
  std::vector<std::string> key;  // the primary key's columns in key order
};

class PgSystem : public System {
 public:
  PgSystem(PgSettings settings, bool upload)
      : settings_(std::move(settings)), upload_(upload) {}
  ~PgSystem() override {
    Forget(&password_);
    if (connection_ != nullptr) PQfinish(connection_);
  }

  Status SignOn(const std::string& profile, const std::string& password) override {
    Status status = PgConnect(settings_, profile, password, &connection_);
    if (status.ok()) {
      // Kept only for the connections that read a table's ranges, and forgotten
      // once they have signed on or the transfer ends.
      profile_ = profile;
      password_ = password;
    }
    return status;
  }

  Status ReadTable(const Setting& table, std::unique_ptr<RowSource>* rows) override {
    TableInfo info;
    Status status = Describe(table, &info);
    if (!status.ok()) return status;
    std::string select = "SELECT ";
    for (size_t i = 0; i < info.columns.size(); ++i) {
      select += (i > 0 ? ", " : "") + QuoteIdentifier(info.columns[i].name);
    }
    select += " FROM " + info.qualified;
    std::string sql = "COPY (" + select;
    for (size_t i = 0; i < info.key.size(); ++i) {
      sql += (i > 0 ? ", " : " ORDER BY ") + QuoteIdentifier(info.key[i]);
    }
    sql += ") TO STDOUT";
    std::string subject = TableSubject(table);
    // One snapshot for the whole table, which connections reading its ranges share.
    bool ranged = RangeKey(info) != nullptr;
    status = Exec(
        ranged ? "BEGIN ISOLATION LEVEL REPEATABLE READ, READ ONLY" : "BEGIN READ ONLY",
        PGRES_COMMAND_OK, subject, "");
    if (status.ok() && ranged) status = ReadRanges(info, select, subject, rows);
    Forget(&password_);
    if (!status.ok() || *rows != nullptr) return status;
    if (!(status = Exec(sql.c_str(), PGRES_COPY_OUT, subject, "")).ok()) return status;
    *rows = NewPgCopyRows(
        connection_, PgColumns{std::move(info.columns), std::move(info.cells)}, subject);
    return Status();
  }

  Status ReadQuery(const Setting& query, std::unique_ptr<RowSource>* rows) override {
    Forget(&password_);  // only a table's ranges sign on again
    std::string place = "Query on line " + std::to_string(query.line) + " of the request";
    Status status = Exec("BEGIN READ ONLY", PGRES_COMMAND_OK, place, "");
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
    if (!upload_) {
      return Status::Failure(FailureKind::kNotPermitted,
                             settings_.Where() +
                                 " was opened for a download, which does not "
                                 "write.");
    }
    TableInfo info;
    Status status = Describe(table, &info);
    if (!status.ok()) return status;
    std::vector<size_t> chosen;
    if (names.empty()) {
      for (size_t i = 0; i < info.columns.size(); ++i) {
        if (info.writable[i]) chosen.push_back(i);
      }
    } else {
      for (const std::string& name : names) {
        size_t found = FindColumn(info, name);
        if (found == info.columns.size() || !info.writable[found]) {
          return Status::Failure(FailureKind::kPcFile,
                                 "the header names \"" + name +
                                     "\", which is not a column of table " + table.value +
                                     " that can be written.");
        }
        chosen.push_back(found);
      }
    }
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
    if (wires.size() != chosen.size()) wires.clear();
    sql += wires.empty() ? ") FROM STDIN" : ") FROM STDIN (FORMAT binary)";
    std::string subject = TableSubject(table);
    std::string nothing = " Nothing was written to table " + table.value + ".";
    if (!(status = Exec("BEGIN", PGRES_COMMAND_OK, subject, nothing)).ok()) return status;
    // Replace empties the table with DELETE in the same transaction (the DELETE
    // privilege): readers see the old rows until the upload commits.
    if (replace) {
      std::string empty = "DELETE FROM " + info.qualified;
      status = Exec(empty.c_str(), PGRES_COMMAND_OK,
                    subject + ", emptied for Mode = replace,", nothing);
    }
    if (status.ok()) status = Exec(sql.c_str(), PGRES_COPY_IN, subject, nothing);
    if (!status.ok()) {
      PgResult rollback(PQexec(connection_, "ROLLBACK"));
      return status;
    }
    *rows = NewPgCopySink(connection_, std::move(columns), std::move(cells),
                          std::move(wires), table.value);
    return Status();
  }

 private:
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

  static size_t RangeReaders() {
    unsigned cores = std::thread::hardware_concurrency();
    return std::clamp<size_t>(cores / 4, 2, 4);
  }

  // A connection in a read-only transaction with `snapshot` set, or null.
  PGconn* OpenReader(const std::string& snapshot) const {
    PGconn* reader = nullptr;
    if (!PgConnect(settings_, profile_, password_, &reader).ok()) return nullptr;
    PgResult begun(PQexec(reader, "BEGIN ISOLATION LEVEL REPEATABLE READ, READ ONLY"));
    PgResult shared(PQresultStatus(begun.get()) == PGRES_COMMAND_OK
                        ? PQexec(reader, snapshot.c_str())
                        : nullptr);
    // A range is read in key order from the key's index. Without statistics (a
    // table not analyzed yet, as after an upload) the planner guesses a few rows
    // a range and sorts a bitmap scan instead, which costs the server twice as much.
    PgResult steered(PQresultStatus(shared.get()) == PGRES_COMMAND_OK
                         ? PQexec(reader, "SET LOCAL enable_sort = off")
                         : nullptr);
    if (PQresultStatus(steered.get()) == PGRES_COMMAND_OK) return reader;
    PQfinish(reader);
    return nullptr;
  }

  // A large table read by several connections in the snapshot of this one's
  // transaction, range by range of its key. Leaves *rows empty, with the
  // transaction still usable, when the table is small or the server cannot share
  // its snapshot: one statement reads it then.
  Status ReadRanges(const TableInfo& info, const std::string& select,
                    const std::string& subject, std::unique_ptr<RowSource>* rows) {
    std::string key = QuoteIdentifier(RangeKey(info)->name);
    std::string plan = "SELECT pg_catalog.pg_relation_size(" + info.oid +
                       "::pg_catalog.oid), (SELECT min(" + key + ") FROM " +
                       info.qualified + "), (SELECT max(" + key + ") FROM " +
                       info.qualified + ")";
    PgResult planned(PQexec(connection_, plan.c_str()));
    if (PQresultStatus(planned.get()) != PGRES_TUPLES_OK) {
      return Refusal(planned.get(), subject, "");
    }
    int64_t bytes = std::strtoll(PQgetvalue(planned.get(), 0, 0), nullptr, 10);
    if (bytes < kRangedBytes || PQgetisnull(planned.get(), 0, 1)) return Status();
    int64_t low = std::strtoll(PQgetvalue(planned.get(), 0, 1), nullptr, 10);
    int64_t high = std::strtoll(PQgetvalue(planned.get(), 0, 2), nullptr, 10);
    PgResult exported(PQexec(connection_, "SELECT pg_catalog.pg_export_snapshot()"));
    if (PQresultStatus(exported.get()) != PGRES_TUPLES_OK) {
      // A server with no snapshot to share: a new transaction, read by one statement.
      PgResult back(PQexec(connection_, "ROLLBACK"));
      return Exec("BEGIN READ ONLY", PGRES_COMMAND_OK, subject, "");
    }
    char* literal = PQescapeLiteral(connection_, PQgetvalue(exported.get(), 0, 0),
                                    std::strlen(PQgetvalue(exported.get(), 0, 0)));
    if (literal == nullptr) return Status();
    std::string snapshot = std::string("SET TRANSACTION SNAPSHOT ") + literal;
    PQfreemem(literal);
    // Each reader signs on as this one did, and sees only what this one sees; they
    // sign on at the same time, each on a thread of its own.
    std::vector<PGconn*> readers(RangeReaders(), nullptr);
    std::vector<std::thread> signing;
    for (PGconn*& reader : readers) {
      signing.emplace_back([this, &reader, &snapshot] { reader = OpenReader(snapshot); });
    }
    for (std::thread& thread : signing) thread.join();
    if (std::count(readers.begin(), readers.end(), nullptr) > 0) {
      // Too few connections to be worth it: one statement reads the table.
      for (PGconn* reader : readers) {
        if (reader != nullptr) PQfinish(reader);
      }
      return Status();
    }
    size_t ranges = std::clamp<size_t>(static_cast<size_t>(bytes / kRangeBytes),
                                       4 * readers.size(), kMostRanges);
    *rows = NewPgRangeRows(std::move(readers),
                           PgRangeStatements(select, key, low, high, ranges),
                           PgColumns{info.columns, info.cells}, subject);
    return Status();
  }

  static size_t FindColumn(const TableInfo& info, const std::string& name) {
    for (size_t i = 0; i < info.columns.size(); ++i) {
      if (info.columns[i].name == name) return i;
    }
    // Header names match in any case, as for every kind of system.
    std::string lower = AsciiLower(name);
    for (size_t i = 0; i < info.columns.size(); ++i) {
      if (AsciiLower(info.columns[i].name) == lower) return i;
    }
    return info.columns.size();
  }

  PgResult Params(const char* sql, const std::string& parameter) {
    const char* values[] = {parameter.c_str()};
    return PgResult(
        PQexecParams(connection_, sql, 1, nullptr, values, nullptr, nullptr, 0));
  }

  // The table's name as the server resolves it (its identifier rules and search
  // path), its columns and its primary key, from the catalog.
  Status Describe(const Setting& table, TableInfo* info) {
    std::string subject = TableSubject(table);
    PgResult found = Params(
        "SELECT c.oid, n.nspname, c.relname FROM pg_catalog.pg_class c "
        "JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace "
        "WHERE c.oid = pg_catalog.to_regclass($1)",
        table.value);
    if (PQresultStatus(found.get()) != PGRES_TUPLES_OK) {
      return Refusal(found.get(), subject, "");
    }
    if (PQntuples(found.get()) != 1) {
      return Status::Failure(FailureKind::kSystem, settings_.Where() + " has no table " +
                                                       table.value + " (request line " +
                                                       std::to_string(table.line) + ").");
    }
    std::string oid = info->oid = PQgetvalue(found.get(), 0, 0);
    info->qualified = QuoteIdentifier(PQgetvalue(found.get(), 0, 1)) + "." +
                      QuoteIdentifier(PQgetvalue(found.get(), 0, 2));
    PgResult columns = Params(
        "SELECT a.attnum, a.attname, a.atttypid, a.atttypmod, a.attnotnull, "
        "a.attgenerated <> '', pg_catalog.format_type(a.atttypid, a.atttypmod) "
        "FROM pg_catalog.pg_attribute a WHERE a.attrelid = $1 AND a.attnum > 0 "
        "AND NOT a.attisdropped ORDER BY a.attnum",
        oid);
    if (PQresultStatus(columns.get()) != PGRES_TUPLES_OK) {
      return Refusal(columns.get(), subject, "");
    }
    for (int row = 0; row < PQntuples(columns.get()); ++row) {
      Column column;
      column.name = PQgetvalue(columns.get(), row, 1);
      uint32_t type = static_cast<uint32_t>(
          std::strtoul(PQgetvalue(columns.get(), row, 2), nullptr, 10));
      int32_t modifier = static_cast<int32_t>(
          std::strtol(PQgetvalue(columns.get(), row, 3), nullptr, 10));
      column.type = PgColumnType(type, modifier);
      column.not_null = PQgetvalue(columns.get(), row, 4)[0] == 't';
      column.declared = PQgetvalue(columns.get(), row, 6);
      info->numbers.push_back(std::atoi(PQgetvalue(columns.get(), row, 0)));
      info->writable.push_back(PQgetvalue(columns.get(), row, 5)[0] != 't');
      info->cells.push_back(PgCellOf(type));
      info->types.push_back(type);
      info->columns.push_back(column);
    }
    if (info->columns.empty()) {
      return Status::Failure(FailureKind::kSystem, subject + " has no columns.");
    }
    PgResult key = Params(
        "SELECT i.indkey::text FROM pg_catalog.pg_index i "
        "WHERE i.indrelid = $1 AND i.indisprimary",
        oid);
    if (PQresultStatus(key.get()) != PGRES_TUPLES_OK)
      return Refusal(key.get(), subject, "");
    if (PQntuples(key.get()) == 1) {
      // "1 3": the key's column numbers in key order.
      const char* p = PQgetvalue(key.get(), 0, 0);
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
    return Status();
  }

  PgSettings settings_;
  bool upload_;
  PGconn* connection_ = nullptr;
  std::string profile_, password_;
};

}  // namespace

Status OpenPgSystem(const Request& request, std::unique_ptr<System>* system) {
  PgSettings settings;
  Status status = ReadPgSettings(request, &settings);
  if (!status.ok()) return status;
  *system = std::make_unique<PgSystem>(std::move(settings),
                                       request.direction == Direction::kUpload);
  return Status();
}

}  // namespace lspx
