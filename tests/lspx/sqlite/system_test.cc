/*
 * Drives the SQLite system on a database file in a temporary directory: opening, signing on,
 * reading tables and queries, and writing uploads. The fixture makes the file through plain SQLite
 * connections, the tests work through the system's interface, and a fresh connection then looks at
 * the file, so that what is checked is what was stored. A second fixture builds on the first with
 * a profile that holds only some grants. Refusals are often compared by their whole message as
 * well as by kind, so a change of wording in the engine has to be made here too.
 */
#include "engine/sqlite/system.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/mman.h>

#include <cstring>
#include <optional>

#include "engine/core/directions.h"
#include "engine/sqlite/grants.h"
#include "engine/sqlite/profiles.h"
#include "sqlite_test_system.h"
#include "temp_dir.h"

namespace {

// The failure's kind, or none for success.
std::optional<lspx::FailureKind> KindOf(const lspx::Status& status) {
  // Mapping success to no value lets one case table hold queries that run beside queries that
  // fail, and compare both with the same EXPECT_EQ.
  if (status.ok()) return std::nullopt;
  return status.kind();
}

using lspx::Setting;
using lspx::Status;

// A system with one profile granted every table both ways, made as lspx-admin and
// an author would.
class SqliteSystemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(dir_.File("system.db").c_str(), &db), SQLITE_OK);
    AddClerk(db, {lspx::Direction::kDownload, lspx::Direction::kUpload});
    // A fatal failure in a helper ends only that helper, so SetUp has to ask for it and stop by
    // itself.
    if (HasFatalFailure()) return;
    // The rows go in as 3, 1, 2, so a read that gives 1, 2, 3 shows key order and not the order of
    // the INSERT.
    ASSERT_EQ(
        sqlite3_exec(db,
                     "CREATE TABLE t (id INTEGER PRIMARY KEY, name VARCHAR(10) NOT NULL);"
                     "INSERT INTO t VALUES (3, 'c'), (1, 'a'), (2, 'b');"
                     "CREATE TABLE other (x TEXT);",
                     nullptr, nullptr, nullptr),
        SQLITE_OK);
    sqlite3_close(db);
  }

  // The system comes back before sign-on, for tests of the sign-on itself; SignedOn is for those
  // that start behind it.
  std::unique_ptr<lspx::System> Open(lspx::Direction direction) {
    return OpenSqlite(dir_, direction);
  }
  std::unique_ptr<lspx::System> SignedOn(lspx::Direction direction,
                                         const char* profile = "CLERK",
                                         const char* password = kClerkPassword) {
    return SignedOnSqlite(dir_, direction, profile, password);
  }
  // Changes the file past the system, on a connection that is opened and closed here, so that it
  // holds no lock when a transfer starts.
  void Exec(const char* sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(dir_.File("system.db").c_str(), &db), SQLITE_OK);
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, &error), SQLITE_OK) << error;
    // After a success the message is still null, which sqlite3_free takes as nothing to do.
    sqlite3_free(error);
    sqlite3_close(db);
  }
  // Runs a query as `profile` to its end: the status of preparing or of stepping.
  Status Query(const char* sql, const char* profile = "CLERK",
               const char* password = kClerkPassword) {
    // Declared before the rows, the system is destroyed after them, also on the early return.
    std::unique_ptr<lspx::System> system =
        SignedOn(lspx::Direction::kDownload, profile, password);
    std::unique_ptr<lspx::RowSource> rows;
    Status status = system->ReadQuery(Setting{sql, 9}, &rows);
    if (!status.ok()) return status;
    // Next returns false both at the end of the rows and on a failure; only the status tells the
    // two apart, so it is what Query returns.
    while (rows->Next(&status)) {
    }
    return status;
  }
  // Reads the file on a connection of its own, so it sees only what was committed. Each row
  // becomes one string with its columns joined by a bar: an id of 4 and a name of d give "4|d".
  std::vector<std::string> Rows(const char* sql) {
    sqlite3* db = nullptr;
    sqlite3_open(dir_.File("system.db").c_str(), &db);
    std::vector<std::string> rows;
    // SQLite takes a plain function pointer here, so the lambda captures nothing and gets the
    // vector through the void pointer.
    sqlite3_exec(
        db, sql,
        [](void* out, int count, char** values, char**) {
          std::string row;
          for (int i = 0; i < count; ++i) {
            if (i > 0) row += '|';
            // SQLite passes an SQL NULL as a null pointer, which must not be appended to a string.
            row += values[i] ? values[i] : "NULL";
          }
          static_cast<std::vector<std::string>*>(out)->push_back(row);
          // Any other value than 0 would make sqlite3_exec stop after this row.
          return 0;
        },
        &rows, nullptr);
    sqlite3_close(db);
    return rows;
  }

  TempDir dir_;
};

// A wrong password, an unknown profile and an empty password must give the same kind and the same
// words, apart from the name, which is repeated as it was typed. A difference would tell which
// names are profiles.
TEST_F(SqliteSystemTest, SignOnRefusesWithoutSayingWhichWasWrong) {
  std::string system = dir_.File("system.db");
  struct Case {
    const char* profile;
    const char* password;
  } refused[] = {{"Clerk", "wrong"}, {"Nobody", "right horse battery"}, {"Clerk", ""}};
  for (const Case& c : refused) {
    Status status = Open(lspx::Direction::kDownload)->SignOn(c.profile, c.password);
    EXPECT_EQ(status.kind(), lspx::FailureKind::kSignOnRefused) << c.profile;
    EXPECT_EQ(
        status.message(),
        "Sign-on to system " + system + " as profile " + c.profile +
            " was refused: the profile or its password is not valid. Check both; the "
            "system's administrator can set a new password with lspx-admin password.");
    // An empty string is found at position 0 of any string, so the case with the empty password
    // looks for a byte that the message does not hold instead.
    EXPECT_EQ(status.message().find(c.password[0] ? c.password : "\x01"),
              std::string::npos);
  }
}

TEST_F(SqliteSystemTest, ATableComesInKeyOrder) {
  std::unique_ptr<lspx::RowSource> rows;
  // The system is a temporary that is destroyed when this statement ends, and the rows are read
  // after that. The row source must therefore keep alive by itself whatever it reads through. The
  // table is also asked for as T though it was made as t.
  ASSERT_TRUE(
      SignedOn(lspx::Direction::kDownload)->ReadTable(Setting{"T", 7}, &rows).ok());
  std::string seen;
  Status status;
  while (rows->Next(&status)) {
    size_t length;
    const char* name = rows->Bytes(1, &length);
    // The key and the name of each row are joined, so one string shows both the order and that
    // names stay with their ids.
    seen += std::to_string(rows->Integer(0)) + std::string(name, length);
  }
  EXPECT_TRUE(status.ok());
  EXPECT_EQ(seen, "1a2b3c");
  ASSERT_EQ(rows->columns().size(), 2u);
  // The length comes from the declared VARCHAR(10) and not from the data, where each name is one
  // character long.
  EXPECT_EQ(rows->columns()[1].type.length, 10);
  EXPECT_TRUE(rows->columns()[1].not_null);
}

// A row read whole gives for each cell what asking for that cell gives: its kind,
// and the value of that kind only.
TEST_F(SqliteSystemTest, ARowReadWholeIsItsCellsOneByOne) {
  // The columns have no declared type, so SQLite keeps each value in the kind it was written in.
  // The values lie at the edges: both ends of the 64-bit integers, empty text beside an empty
  // blob, and text with a NUL byte inside, which only its length measures right.
  Exec(
      "CREATE TABLE kinds (a, b, c, d);"
      "INSERT INTO kinds VALUES (NULL, -9223372036854775808, 2.5, 'Müller');"
      "INSERT INTO kinds VALUES ('', x'', x'00FF', CAST('a' || char(0) || 'b' AS TEXT));"
      "INSERT INTO kinds VALUES (9223372036854775807, -0.0, 1e308, NULL);");
  std::unique_ptr<lspx::RowSource> rows;
  ASSERT_TRUE(SignedOn(lspx::Direction::kDownload)
                  ->ReadQuery(Setting{"SELECT * FROM kinds ORDER BY rowid", 9}, &rows)
                  .ok());
  Status status;
  std::vector<lspx::RowSource::CellKind> kinds;
  while (rows->Next(&status)) {
    std::vector<lspx::RowSource::Cell> whole(4);
    // ReadCells gets no count, so the array must have room for a cell of each column, four here.
    rows->ReadCells(whole.data());
    for (int i = 0; i < 4; ++i) {
      lspx::RowSource::Cell one = rows->ReadCell(i);
      const lspx::RowSource::Cell& cell = whole[static_cast<size_t>(i)];
      kinds.push_back(cell.kind);
      EXPECT_EQ(cell.kind, one.kind) << i;
      EXPECT_EQ(cell.integer, one.integer) << i;
      // The bits are compared because == holds 0.0 and -0.0 to be equal and would let a lost sign
      // pass.
      EXPECT_EQ(std::memcmp(&cell.real, &one.real, sizeof cell.real), 0) << i;
      // A cell without bytes may hold a null pointer, which std::string must not be given, so it
      // stands as empty text. Building from pointer and length keeps what follows a NUL byte.
      EXPECT_EQ(std::string(cell.bytes ? cell.bytes : "", cell.length),
                std::string(one.bytes ? one.bytes : "", one.length))
          << i;
    }
  }
  EXPECT_TRUE(status.ok());
  using K = lspx::RowSource::CellKind;
  // Twelve kinds, four for each of the three rows. The second row begins with empty text and an
  // empty blob: for the blob SQLite's own pointer is null, yet it must not be reported as kNull.
  EXPECT_EQ(kinds, (std::vector<K>{K::kNull, K::kInteger, K::kReal, K::kText, K::kText,
                                   K::kBlob, K::kBlob, K::kText, K::kInteger, K::kReal,
                                   K::kReal, K::kNull}));
}

// A table without a key comes down in the order its rows went in (rowid order), also
// when its columns take the rowid's names, and whatever index covers them.
TEST_F(SqliteSystemTest, ATableWithoutKeyComesInRowidOrderWhateverItsColumnsAreCalled) {
  // A column called rowid, oid or _rowid_ hides that name of SQLite's real rowid. The first three
  // tables leave at least one of the names free; the last takes all three, so there no name is
  // left to sort by.
  struct Case {
    const char* table;
    const char* columns;
  } cases[] = {
      {"plain", "a, b, c"},
      {"named_rowid", "rowid, b, c"},
      {"named_two", "ROWID, _rowid_, c"},
      {"named_all", "rowid, oid, _rowid_"},
  };
  for (const Case& c : cases) {
    std::string table = c.table;
    // The index holds all the columns, so SQLite could answer from it alone, and the rows would
    // come as a, m, z. The rows go in as z, a, m, an order that neither sorting up nor sorting
    // down would give.
    Exec(("CREATE TABLE " + table + " (" + c.columns + "); CREATE INDEX " + table +
          "_all ON " + table + " (" + c.columns + "); INSERT INTO " + table +
          " VALUES ('z', 'z', 'z'), ('a', 'a', 'a'), ('m', 'm', 'm');")
             .c_str());
    std::unique_ptr<lspx::System> system = SignedOn(lspx::Direction::kDownload);
    std::unique_ptr<lspx::RowSource> rows;
    Status status = system->ReadTable(Setting{table, 7}, &rows);
    ASSERT_TRUE(status.ok()) << status.message();
    std::string seen;
    while (rows->Next(&status)) {
      // The first column holds one letter in each row, so the letters put together spell the order
      // of the rows.
      size_t length;
      const char* first = rows->Bytes(0, &length);
      seen.append(first, length);
    }
    EXPECT_TRUE(status.ok()) << status.message();
    EXPECT_EQ(seen, "zam") << table;
  }
}

TEST_F(SqliteSystemTest, AQueryMayOnlyReadTheData) {
  const std::string place = "Query on line 9 of the request";
  const std::string reads =
      " does not only read; a download runs one statement that only reads.";
  // The underscore at the end is needed because the plain word is a C++ keyword.
  const std::string protected_ = ", which no transfer may read.";
  const std::string hidden =
      ", which shows the system's workings rather than its data; a download reads the "
      "system's tables.";
  // INSERT with RETURNING gives rows back like a query and is still refused, so having result
  // columns is not enough to pass. BEGIN is refused although it changes no data. A table is named
  // as the query spelled it, as with LSPX_PROFILES, but sqlite_schema is reported as
  // sqlite_master, since it is only another name for that table.
  struct Case {
    const char* sql;
    // The kind says who has to act: kNotPermitted for what a download may not do, kSystem for SQL
    // that SQLite itself does not take, and kRequestFile for a setting that holds no statement at
    // all.
    std::optional<lspx::FailureKind> code;  // none: the query runs
    std::string message;
  } cases[] = {
      {"SELECT name FROM t WHERE id > 1", std::nullopt, ""},
      {"PRAGMA table_info(t)", std::nullopt, ""},
      {"SELECT name FROM pragma_table_info('t')", std::nullopt, ""},
      {"WITH c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c WHERE n < 3) SELECT n FROM "
       "c",
       std::nullopt, ""},
      {"SELECT value FROM json_each('[1, 2]')", std::nullopt, ""},
      {"SELECT rowid, oid, _rowid_ FROM other", std::nullopt, ""},
      {"SELECT name FROM t WHERE rowid IN (SELECT rowid FROM t)", std::nullopt, ""},
      {"SELECT * FROM lspx_profiles", lspx::FailureKind::kNotPermitted,
       place + " reads lspx_profiles" + protected_},
      {"SELECT t.name FROM t JOIN LSPX_PROFILES p ON 1", lspx::FailureKind::kNotPermitted,
       place + " reads LSPX_PROFILES" + protected_},
      {"SELECT * FROM lspx_grants", lspx::FailureKind::kNotPermitted,
       place + " reads lspx_grants" + protected_},
      {"SELECT sql FROM sqlite_master", lspx::FailureKind::kNotPermitted,
       place + " reads sqlite_master" + protected_},
      {"SELECT name FROM sqlite_schema WHERE name = 'lspx_profiles'",
       lspx::FailureKind::kNotPermitted, place + " reads sqlite_master" + protected_},
      // The rowids of the schema's rows would count its objects.
      {"SELECT count(*) FROM t WHERE id IN (SELECT rowid FROM sqlite_schema)",
       lspx::FailureKind::kNotPermitted, place + " reads sqlite_master" + protected_},
      {"SELECT max(_rowid_) FROM sqlite_master", lspx::FailureKind::kNotPermitted,
       place + " reads sqlite_master" + protected_},
      {"SELECT value FROM json_each('[1]') WHERE value < (SELECT count(oid) FROM "
       "sqlite_schema)",
       lspx::FailureKind::kNotPermitted, place + " reads sqlite_master" + protected_},
      {"SELECT p.name FROM pragma_table_info('t') p WHERE p.cid IN (SELECT rowid FROM "
       "sqlite_temp_schema)",
       lspx::FailureKind::kNotPermitted,
       place + " reads sqlite_temp_master" + protected_},
      {"PRAGMA table_info(lspx_profiles)", lspx::FailureKind::kNotPermitted,
       place + " reads lspx_profiles" + protected_},
      {"SELECT name FROM pragma_table_info('lspx_grants')",
       lspx::FailureKind::kNotPermitted, place + " reads lspx_grants" + protected_},
      {"PRAGMA index_info(sqlite_autoindex_lspx_profiles_1)",
       lspx::FailureKind::kNotPermitted,
       place + " reads sqlite_autoindex_lspx_profiles_1" + protected_},
      {"SELECT name, pgsize FROM dbstat", lspx::FailureKind::kNotPermitted,
       place + " reads dbstat" + hidden},
      {"SELECT hex(fts3_tokenizer('simple'))", lspx::FailureKind::kNotPermitted,
       place + " calls fts3_tokenizer(), which reaches past the data; a download may not "
               "use it."},
      {"SELECT load_extension('x')", lspx::FailureKind::kNotPermitted,
       place + " calls load_extension(), which reaches past the data; a download may not "
               "use it."},
      {"DELETE FROM t", lspx::FailureKind::kNotPermitted, place + reads},
      {"INSERT INTO t VALUES (9, 'z') RETURNING id", lspx::FailureKind::kNotPermitted,
       place + reads},
      {"CREATE TABLE x (y)", lspx::FailureKind::kNotPermitted, place + reads},
      {"BEGIN", lspx::FailureKind::kNotPermitted, place + reads},
      {"SELECT 1; DELETE FROM t", lspx::FailureKind::kNotPermitted,
       "Query on line 9 holds more than one statement; a download runs one statement "
       "that "
       "only reads."},
      {"ATTACH 'other.db' AS other", lspx::FailureKind::kNotPermitted,
       place + " attaches a database; a download reads this system only."},
      {"PRAGMA user_version = 7", lspx::FailureKind::kNotPermitted,
       place +
           " uses pragma user_version; a download may use only the pragmas that describe "
           "tables: table_info, table_xinfo, index_list, index_info, index_xinfo, "
           "foreign_key_list and collation_list."},
      {"PRAGMA writable_schema = ON", lspx::FailureKind::kNotPermitted,
       place + " uses pragma writable_schema; a download may use only the pragmas that "
               "describe tables: table_info, table_xinfo, index_list, index_info, "
               "index_xinfo, "
               "foreign_key_list and collation_list."},
      {"SELECT * FROM nowhere", lspx::FailureKind::kSystem,
       place + " cannot run: no such table: nowhere."},
      // SQLite takes no SELECT of no columns: it is incomplete.
      {"SELECT", lspx::FailureKind::kSystem, place + " cannot run: incomplete input."},
      {"   ", lspx::FailureKind::kRequestFile, "Query on line 9 holds no statement."},
  };
  for (const Case& c : cases) {
    Status status = Query(c.sql);
    // The kind is compared first and prints the message, so a query that fails for another reason
    // than expected shows its cause.
    EXPECT_EQ(KindOf(status), c.code) << c.sql << ": " << status.message();
    EXPECT_EQ(status.message(), c.message) << c.sql;
  }
  // A refusal has to come before the statement runs. If DELETE, INSERT or CREATE TABLE had taken
  // effect before it was refused, the count would not be 3 or a table x would be there.
  EXPECT_EQ(Rows("SELECT count(*) FROM t"), std::vector<std::string>{"3"});
  EXPECT_EQ(Rows("SELECT count(*) FROM sqlite_master WHERE name = 'x'"),
            std::vector<std::string>{"0"});
}

TEST_F(SqliteSystemTest, TheProfileTableIsNoTransfersTable) {
  // CLERK is granted every table in both directions, so the refusals here come from the tables
  // themselves and not from a grant that is absent.
  std::unique_ptr<lspx::RowSource> rows;
  std::unique_ptr<lspx::RowSink> sink;
  EXPECT_EQ(SignedOn(lspx::Direction::kDownload)
                ->ReadTable(Setting{"lspx_profiles", 7}, &rows)
                .kind(),
            lspx::FailureKind::kNotPermitted);
  // SQLite takes table names in any case, so the check has to as well; otherwise another spelling
  // would reach the same table.
  EXPECT_EQ(SignedOn(lspx::Direction::kUpload)
                ->WriteTable(Setting{"Lspx_Profiles", 7}, {}, false, &sink)
                .kind(),
            lspx::FailureKind::kNotPermitted);
  EXPECT_EQ(SignedOn(lspx::Direction::kUpload)
                ->WriteTable(Setting{"sqlite_master", 7}, {}, false, &sink)
                .kind(),
            lspx::FailureKind::kNotPermitted);
  Status grants =
      SignedOn(lspx::Direction::kDownload)->ReadTable(Setting{"LSPX_GRANTS", 7}, &rows);
  EXPECT_EQ(grants.kind(), lspx::FailureKind::kNotPermitted);
  EXPECT_EQ(grants.message(),
            "Table LSPX_GRANTS (request line 7) is not open to transfers.");
}

TEST_F(SqliteSystemTest, AnUploadKeepsNothingUntilCommitted) {
  // A text value holds no pointer but an offset and a length into an arena that is passed along
  // with the row. Offset 0 and length 1 here stand for "d".
  std::string arena = "d";
  lspx::Value values[2];
  values[0].kind = lspx::Value::kInteger;
  values[0].integer = 4;
  values[1].kind = lspx::Value::kText;
  values[1].offset = 0;
  values[1].length = 1;
  {
    std::unique_ptr<lspx::RowSink> sink;
    // The empty list means no header, so values go in the table's own column order, and true asks
    // for the old rows to be deleted first. The sink thus has both a deletion and a new row to
    // undo.
    ASSERT_TRUE(SignedOn(lspx::Direction::kUpload)
                    ->WriteTable(Setting{"t", 7}, {}, true, &sink)
                    .ok());
    ASSERT_TRUE(sink->Write(values, arena).ok());
    // Ends without Commit.
  }
  // All three old rows are back and row 4 is not there: emptying the table belongs to the same
  // transaction as the rows written.
  EXPECT_EQ(Rows("SELECT id FROM t ORDER BY id"),
            (std::vector<std::string>{"1", "2", "3"}));

  std::unique_ptr<lspx::System> system = SignedOn(lspx::Direction::kUpload);
  std::unique_ptr<lspx::RowSink> sink;
  // The header turns the columns round and spells one in capitals. The sink then lists them in the
  // header's order but with the table's spelling, so NAME comes back as name.
  ASSERT_TRUE(system->WriteTable(Setting{"t", 7}, {"NAME", "id"}, true, &sink).ok());
  ASSERT_EQ(sink->columns().size(), 2u);
  EXPECT_EQ(sink->columns()[0].name, "name");
  // Values follow the header's order, so the text now has to come before the integer.
  std::swap(values[0], values[1]);
  ASSERT_TRUE(sink->Write(values, arena).ok());
  // The same row again has the key 4 a second time. Only this row is refused: the transaction
  // stays open, and the Commit below still keeps the first one.
  Status duplicate = sink->Write(values, arena);
  EXPECT_EQ(duplicate.kind(), lspx::FailureKind::kSystem);
  EXPECT_EQ(duplicate.message(),
            "the system refused the row: UNIQUE constraint failed: t.id.");
  ASSERT_TRUE(sink->Commit().ok());
  // Row 4 alone is left because this upload too was opened to replace what the table held.
  EXPECT_EQ(Rows("SELECT id, name FROM t"), std::vector<std::string>{"4|d"});
}

// A batch of wide rows can hold more than 4 GiB of text: a value past that point is
// the value there, not one at its offset modulo 4 GiB. The arena is a mapping whose
// untouched pages cost no memory.
// The table's own rules may drop a row, remove another or keep an old one without
// refusing anything: the upload counts what the table took and says what it did not.
TEST_F(SqliteSystemTest, AnUploadCountsWhatTheTableTook) {
  // The messages about rows that were not kept end with this advice. Those about old rows lost or
  // left end with a shorter one that names no PC file.
  const std::string check =
      " Check the table against PC file " + dir_.File("in.csv") + ".";
  struct Case {
    const char* schema;
    int rows;  // in the file: "1,v1" to "N,vN"
    bool replace;
    // The rows of the file that the table took, which may be fewer than the file holds. With keys
    // 5 and 700 already there and ON CONFLICT IGNORE, a file of 1 to 1000 keeps 1000 - 2 = 998,
    // while the table ends with 1000 rows whose ids add up to 500500.
    int64_t kept;
    // Empty when the table did just what was asked. Otherwise a message covers one of three
    // differences: new rows not kept, old rows removed by an upload that should only add, or old
    // rows left by one that should replace.
    std::vector<std::string> messages;
    // Count and sum together show which rows are left. Where the trigger keeps id 7, the file adds
    // 1 and 2, so the table holds 3 rows with the sum 7 + 1 + 2 = 10. Where ids 1, 2 and 9 are
    // replaced, the 100 new rows give 5050.
    std::vector<std::string> table;  // its count, and the sum of its ids
  } cases[] = {
      // Every row taken: no warning, and the rows are not counted.
      {"CREATE TABLE k (id INTEGER PRIMARY KEY, v TEXT)", 3, false, 3, {}, {"3|6"}},
      // Ignored keys, in statements of many rows and of one.
      {"CREATE TABLE k (id INTEGER PRIMARY KEY ON CONFLICT IGNORE, v TEXT);"
       "INSERT INTO k VALUES (5, 'old'), (700, 'old')",
       1000,
       false,
       998,
       {"Table k kept 998 of the 1000 rows written to it: the system did not keep 2, and "
        "the table's conflict clauses (ON CONFLICT IGNORE), its triggers (RAISE(IGNORE)) "
        "or, on a view, INSTEAD OF triggers that write nothing may have dropped them." +
        check},
       {"1000|500500"}},
      {"CREATE TABLE k (id INTEGER, v TEXT); CREATE TRIGGER skip BEFORE INSERT ON k "
       "WHEN new.id % 2 = 0 BEGIN SELECT RAISE(IGNORE); END",
       3,
       false,
       2,
       {"Table k kept 2 of the 3 rows written to it: the system did not keep 1, and "
        "the table's conflict clauses (ON CONFLICT IGNORE), its triggers (RAISE(IGNORE)) "
        "or, on a view, INSTEAD OF triggers that write nothing may have dropped them." +
        check},
       {"2|4"}},
      {"CREATE VIEW k AS SELECT 1 AS id, 'x' AS v; CREATE TRIGGER writes_nothing "
       "INSTEAD OF INSERT ON k BEGIN SELECT 1; END",
       1,
       false,
       0,
       {"Table k kept 0 of the 1 row written to it: the system did not keep 1, and the "
        "table's conflict clauses (ON CONFLICT IGNORE), its triggers (RAISE(IGNORE)) or, "
        "on a view, INSTEAD OF triggers that write nothing may have dropped them." +
        check},
       {"1|1"}},
      // A replacing key takes every row but removes the old ones in their way.
      {"CREATE TABLE k (id INTEGER, v TEXT, UNIQUE (id) ON CONFLICT REPLACE);"
       "INSERT INTO k VALUES (1, 'old'), (2, 'old'), (9, 'other')",
       100,
       false,
       100,
       {"Table k lost 3 rows it held before: the system removed them on account of the "
        "rows written, as the table's conflict clauses (ON CONFLICT REPLACE) or its "
        "triggers may do. Check the table."},
       {"100|5050"}},
      // Emptying the table first: a trigger keeps one old row.
      {"CREATE TABLE k (id INTEGER, v TEXT); INSERT INTO k VALUES (7, 'a'), (8, 'b');"
       "CREATE TRIGGER keep BEFORE DELETE ON k WHEN old.id = 7 BEGIN SELECT "
       "RAISE(IGNORE); END",
       2,
       true,
       2,
       {"Table k still holds 1 row it held before, which Mode = replace should have "
        "deleted: the table's BEFORE DELETE triggers (RAISE(IGNORE)) may have kept "
        "them. Check the table."},
       {"3|10"}},
      {"CREATE TABLE k (id INTEGER, v TEXT); INSERT INTO k VALUES (7, 'a')",
       2,
       true,
       2,
       {},
       {"2|3"}},
  };
  for (const Case& c : cases) {
    // The case before may have left k as a view, and SQLite refuses DROP TABLE on a view even with
    // IF EXISTS. Dropping either one takes its triggers along, so a case starts with its own rules
    // only.
    bool view = Rows("SELECT type FROM sqlite_schema WHERE name = 'k'") ==
                std::vector<std::string>{"view"};
    Exec(view ? "DROP VIEW k" : "DROP TABLE IF EXISTS k");
    Exec(c.schema);
    std::string text;
    for (int i = 1; i <= c.rows; ++i)
      text += std::to_string(i) + ",v" + std::to_string(i) + "\n";
    lspx::Request request;
    request.direction = lspx::Direction::kUpload;
    request.table = Setting{"k", 7};
    // The name must be the one in the expected advice above, as the message repeats the path of
    // the PC file.
    request.pc_file = dir_.Write("in.csv", text);
    request.replace = c.replace;
    std::unique_ptr<lspx::System> system = SignedOn(lspx::Direction::kUpload);
    lspx::Outcome outcome;
    Status status = lspx::Upload(request, system.get(), &outcome);
    ASSERT_TRUE(status.ok()) << c.schema << ": " << status.message();
    // The outcome reports the rows kept and not the lines read, so a file of 3 rows of which a
    // trigger drops one gives 2.
    EXPECT_EQ(outcome.rows, c.kept) << c.schema;
    EXPECT_EQ(outcome.messages, c.messages) << c.schema;
    // The system's connection goes before the table is read on another one, and before the next
    // case drops it.
    system.reset();
    EXPECT_EQ(Rows("SELECT count(*), sum(id) FROM k"), c.table) << c.schema;
  }
}

// A text offset has to keep its full 64 bits all the way from the value to the statement. The test
// puts one text beyond 4 GiB and another where a shortened offset would point.
TEST_F(SqliteSystemTest, TextPastFourGibibytesOfArenaIsItself) {
  // 4 GiB and one page of 4096 bytes more, so that the text just past the 32-bit limit still lies
  // inside the mapping.
  const size_t size = (size_t{1} << 32) + 4096;
  // MAP_NORESERVE asks the kernel to set no swap space aside for the mapping, which might
  // otherwise be refused for its size.
  void* mapped = mmap(nullptr, size, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(mapped, MAP_FAILED);
  char* arena = static_cast<char*>(mapped);
  // Offset 16 is what 4 GiB + 16 becomes when it is cut to 32 bits. With text in both places, a
  // shortened offset would store "wrong" and be noticed, where empty bytes would be harder to tell
  // from another mistake.
  std::memcpy(arena + 16, "wrong", 5);
  std::memcpy(arena + (size_t{1} << 32) + 16, "right", 5);
  lspx::Value values[2];
  values[0].kind = lspx::Value::kInteger;
  values[0].integer = 9;
  values[1].kind = lspx::Value::kText;
  values[1].offset = (size_t{1} << 32) + 16;
  values[1].length = 5;
  std::unique_ptr<lspx::System> system = SignedOn(lspx::Direction::kUpload);
  std::unique_ptr<lspx::RowSink> sink;
  ASSERT_TRUE(system->WriteTable(Setting{"t", 7}, {}, false, &sink).ok());
  ASSERT_TRUE(sink->Write(values, std::string_view(arena, size)).ok());
  ASSERT_TRUE(sink->Commit().ok());
  // The sink was given a view into the mapping, so the mapping is removed only once the row is
  // written and committed.
  munmap(mapped, size);
  EXPECT_EQ(Rows("SELECT name FROM t WHERE id = 9"), std::vector<std::string>{"right"});
}

TEST_F(SqliteSystemTest, HeaderMustNameColumnsOfTheTable) {
  std::unique_ptr<lspx::RowSink> sink;
  Status status = SignedOn(lspx::Direction::kUpload)
                      ->WriteTable(Setting{"t", 7}, {"id", "colour"}, false, &sink);
  // The column names come from the header of the PC file, so an unknown one is that file's failure
  // and not the system's. Here id is a column of t and only colour is named in the message.
  EXPECT_EQ(status.kind(), lspx::FailureKind::kPcFile);
  EXPECT_EQ(status.message(),
            "the header names \"colour\", which is not a column of table t that can be "
            "written.");
}

TEST_F(SqliteSystemTest, ADownloadCannotWrite) {
  std::unique_ptr<lspx::RowSink> sink;
  // CLERK may upload to t, so what refuses the write is the direction the system was opened for.
  Status status =
      SignedOn(lspx::Direction::kDownload)->WriteTable(Setting{"t", 7}, {}, false, &sink);
  EXPECT_EQ(status.kind(), lspx::FailureKind::kNotPermitted);
  EXPECT_EQ(Rows("SELECT count(*) FROM t"), std::vector<std::string>{"3"});
}

TEST_F(SqliteSystemTest, MissingSystemAndTable) {
  lspx::Request request;
  request.path = dir_.File("r.dtf");
  request.directory = dir_.path();
  // The name is relative and is looked up in the request's directory: the message below gives the
  // full path. The 6 is the request line that the message names.
  request.system["database"] = Setting{"absent.db", 6};
  std::unique_ptr<lspx::System> system;
  // Plain sqlite3_open creates a file that is missing. The error expected here shows that the
  // system is opened without that, so a mistyped name leaves no new empty database behind.
  Status status = lspx::OpenSqliteSystem(request, &system);
  EXPECT_EQ(status.kind(), lspx::FailureKind::kSystem);
  EXPECT_EQ(status.message(), "Request file " + dir_.File("r.dtf") + ", line 6: system " +
                                  dir_.File("absent.db") +
                                  " cannot be opened: unable to open database file.");
  std::unique_ptr<lspx::RowSource> rows;
  // CLERK is granted every table, so the failure is about the table and not about a grant. The
  // name is three letters away from other, and the message suggests nothing.
  status = SignedOn(lspx::Direction::kDownload)->ReadTable(Setting{"orders", 8}, &rows);
  EXPECT_EQ(status.message(), "System " + dir_.File("system.db") +
                                  " has no table orders (request line 8).");
}

}  // namespace

namespace {

// A profile that was granted some tables, in some directions only.
class GrantedSystemTest : public SqliteSystemTest {
 protected:
  void SetUp() override {
    // The base fixture has to run first: it makes the file, the profile table and the tables t and
    // other that the views, indexes and grants below rest on.
    SqliteSystemTest::SetUp();
    // Here secret_view is going to be granted while the table under it is not, and open_view
    // stands on a granted table. The pair shows whether a view can open a table that its reader
    // was not given.
    Exec(
        "CREATE TABLE secret (code TEXT); INSERT INTO secret VALUES ('s1');"
        "CREATE VIEW open_view AS SELECT name FROM t;"
        "CREATE VIEW secret_view AS SELECT code FROM secret;"
        "CREATE INDEX secret_codes ON secret (code); CREATE INDEX t_names ON t (name);");
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(dir_.File("system.db").c_str(), &db), SQLITE_OK);
    // The profile is added as Reader, granted as reader and signs on as READER, so the tests pass
    // only if profile names are matched without regard to case. The grant on T for table t asks
    // the same of table names.
    ASSERT_TRUE(lspx::AddProfile(db, "Reader", "reader pass").ok());
    for (const char* table : {"T", "open_view", "secret_view"}) {
      ASSERT_TRUE(lspx::Grant(db, "reader", lspx::Direction::kDownload, table).ok());
    }
    // With this, t is open only for download and other only for upload, so each of them can be
    // tried in the direction that is closed.
    ASSERT_TRUE(lspx::Grant(db, "reader", lspx::Direction::kUpload, "other").ok());
    sqlite3_close(db);
  }
  // Only whether the table may be opened matters here, so the rows are dropped unread.
  Status Read(const char* table) {
    std::unique_ptr<lspx::RowSource> rows;
    return SignedOn(lspx::Direction::kDownload, "READER", "reader pass")
        ->ReadTable(Setting{table, 7}, &rows);
  }
  // The sink is dropped without a row or a Commit, so a write that is permitted leaves the table
  // unchanged too.
  Status Write(const char* table) {
    std::unique_ptr<lspx::RowSink> sink;
    return SignedOn(lspx::Direction::kUpload, "READER", "reader pass")
        ->WriteTable(Setting{table, 7}, {}, false, &sink);
  }
};

TEST_F(GrantedSystemTest, ATableGoesOnlyTheWaysItWasGranted) {
  std::string system = dir_.File("system.db");
  EXPECT_TRUE(Read("t").ok());
  EXPECT_TRUE(Write("Other").ok());
  // One table has no grant at all, and the other two have a grant for the opposite direction only.
  // The suggested command must name the direction that was tried, or following it would not help.
  struct Case {
    bool upload;
    const char* table;
    std::string message;
  } refused[] = {
      {false, "secret",
       "Profile READER may not download from table secret (request line 7); nothing was "
       "read. The system's administrator can allow it with lspx-admin grant " +
           system + " READER download secret."},
      {false, "other",
       "Profile READER may not download from table other (request line 7); nothing was "
       "read. The system's administrator can allow it with lspx-admin grant " +
           system + " READER download other."},
      {true, "t",
       "Profile READER may not upload to table t (request line 7); nothing was written. "
       "The "
       "system's administrator can allow it with lspx-admin grant " +
           system + " READER upload t."},
  };
  for (const Case& c : refused) {
    Status status = c.upload ? Write(c.table) : Read(c.table);
    EXPECT_EQ(status.kind(), lspx::FailureKind::kNotPermitted) << c.table;
    EXPECT_EQ(status.message(), c.message);
  }
  // The granted Write above opened this table but did not commit, so it is still empty.
  EXPECT_EQ(Rows("SELECT count(*) FROM other"), std::vector<std::string>{"0"});
}

// A name that is no table of the system is said to be none, with the nearest name
// among the tables the profile reaches that way (and no other), not as a table to
// be granted.
TEST_F(GrantedSystemTest, ATableTheSystemDoesNotHaveIsSaidToBeNone) {
  std::string none = "System " + dir_.File("system.db") + " has no table ";
  // The same misspelling open_veiw appears twice: for a download it brings up open_view, for an
  // upload nothing, as the profile may only download that view. An index is no table either, so
  // secret_codes is answered like any unknown name.
  struct Case {
    bool upload;
    const char* table;
    std::string message;
  } cases[] = {
      {false, "open_veiw", none + "open_veiw (request line 7). Did you mean open_view?"},
      {false, "secrte", none + "secrte (request line 7)."},  // secret is not reached
      {false, "t ; all of them",
       none + "t ; all of them (request line 7). Did you mean t? A value runs to the end "
              "of its line: a request file has no comments after a value."},
      {false, "secret_codes",  // an index
       none + "secret_codes (request line 7). Did you mean secret_view?"},
      {true, "othr", none + "othr (request line 7). Did you mean other?"},
      {true, "open_veiw", none + "open_veiw (request line 7)."},  // not for upload
  };
  for (const Case& c : cases) {
    Status status = c.upload ? Write(c.table) : Read(c.table);
    // The kind is kSystem here, where a table that exists but is not granted gives kNotPermitted.
    // No grant could help with a name that is not there.
    EXPECT_EQ(status.kind(), lspx::FailureKind::kSystem) << c.table;
    EXPECT_EQ(status.message(), c.message);
  }
}

// The command a refusal suggests can be pasted into a shell as it is.
TEST_F(GrantedSystemTest, ASuggestedGrantQuotesWhatTheShellWouldTakeApart) {
  // The brackets quote the name for SQLite, so that the apostrophe, the spaces and the semicolon
  // become part of it.
  Exec("CREATE TABLE [it's mine; all] (x)");
  // Within single quotes a shell takes everything as it is except the single quote itself. So the
  // quotes are closed, an escaped quote follows, and they are opened again: it's becomes
  // 'it'\''s'. Without quotes the semicolon would end the command.
  std::string command = "lspx-admin grant " + dir_.File("system.db") +
                        " READER download 'it'\\''s mine; all'.";
  EXPECT_EQ(Read("it's mine; all").message(),
            "Profile READER may not download from table it's mine; all (request line 7); "
            "nothing was read. The system's administrator can allow it with " +
                command);
  // A query that is refused must give the very same command as a table that is refused, quoting
  // included.
  EXPECT_EQ(Query("SELECT x FROM [it's mine; all]", "READER", "reader pass").message(),
            "Query on line 9 of the request reads table it's mine; all, which profile "
            "READER may not download. The system's administrator can allow it with " +
                command);
}

TEST_F(GrantedSystemTest, AQueryReadsOnlyGrantedTables) {
  std::string not_granted =
      ", which profile READER may not download. The system's "
      "administrator can allow it with lspx-admin grant " +
      dir_.File("system.db") + " READER download ";
  std::string place = "Query on line 9 of the request reads table ";
  std::string index_not_granted =
      "Query on line 9 of the request reads index secret_codes, whose table profile "
      "READER may not download. The system's administrator can allow it with a download "
      "grant on that table.";
  struct Case {
    const char* sql;
    std::string message;  // empty: runs
  } cases[] = {
      {"SELECT name FROM t", ""},
      {"SELECT name FROM open_view", ""},
      {"SELECT * FROM secret", place + "secret" + not_granted + "secret."},
      {"SELECT t.name FROM t WHERE EXISTS (SELECT 1 FROM secret)",
       place + "secret" + not_granted + "secret."},
      // A name of its own for a granted table does not open another.
      {"WITH t AS (SELECT code FROM secret) SELECT * FROM t",
       place + "secret" + not_granted + "secret."},
      // A view reads with the grants of whoever reads it.
      {"SELECT * FROM secret_view", place + "secret" + not_granted + "secret."},
      {"SELECT * FROM other", place + "other" + not_granted + "other."},
      {"PRAGMA table_info(secret)", place + "secret" + not_granted + "secret."},
      {"PRAGMA index_info(t_names)", ""},
      // An index is named as one, and its table not at all.
      {"SELECT name FROM pragma_index_info('secret_codes')", index_not_granted},
      {"PRAGMA index_xinfo(SECRET_CODES)",
       "Query on line 9 of the request reads index SECRET_CODES, whose table profile "
       "READER may not download. The system's administrator can allow it with a "
       "download grant on that table."},
  };
  for (const Case& c : cases) {
    Status status = Query(c.sql, "READER", "reader pass");
    // An empty message stands for a query that runs, so the expected kind follows from it. The
    // kind is wrapped in std::optional because the two branches need a common type, which nullopt
    // and a bare enum value do not have.
    EXPECT_EQ(KindOf(status), c.message.empty()
                                  ? std::nullopt
                                  : std::optional(lspx::FailureKind::kNotPermitted))
        << c.sql;
    EXPECT_EQ(status.message(), c.message) << c.sql;
  }
}

// Both full-text modules, each with the tables where it keeps its index: FTS5 also
// reads the file's count of commits for itself (PRAGMA data_version).
TEST_F(SqliteSystemTest, AFullTextTableGoesBothWaysButNotItsStorage) {
  // The shadows are tables that the full-text module makes itself, named after the virtual table
  // with an ending of its own. Some are spelled in capitals, so the refusal cannot hang on the
  // case of the name.
  struct Case {
    const char* module;
    std::vector<std::string> shadows;
  } cases[] = {
      {"fts4", {"docs_content", "DOCS_SEGDIR", "docs_stat"}},
      {"fts5", {"docs_data", "DOCS_IDX", "docs_content", "docs_docsize", "docs_config"}},
  };
  for (const Case& c : cases) {
    // Dropping a virtual table also drops the tables that its module made, so fts5 starts without
    // what fts4 left.
    Exec("DROP TABLE IF EXISTS docs");
    Exec(("CREATE VIRTUAL TABLE docs USING " + std::string(c.module) +
          "(body); INSERT INTO docs VALUES ('hello world');")
             .c_str());
    std::string arena = "brave new";
    // The table has the single column body, so a row is one value and its address can be passed
    // where Write takes an array.
    lspx::Value value;
    value.kind = lspx::Value::kText;
    value.offset = 0;
    value.length = arena.size();
    for (const std::string& shadow : c.shadows) {
      std::unique_ptr<lspx::RowSink> sink;
      Status status = SignedOn(lspx::Direction::kUpload)
                          ->WriteTable(Setting{shadow, 7}, {}, false, &sink);
      // CLERK's grant covers every table, yet these stay closed: rows written there directly would
      // leave the index out of step with the text.
      EXPECT_EQ(status.kind(), lspx::FailureKind::kNotPermitted) << shadow;
      EXPECT_EQ(status.message(),
                "Table " + shadow +
                    " (request line 7) is where the virtual table docs keeps "
                    "its index; nothing was written. Upload to docs instead.");
    }
    {
      // The system is named and stands before the sink, so the sink is destroyed first.
      std::unique_ptr<lspx::System> system = SignedOn(lspx::Direction::kUpload);
      std::unique_ptr<lspx::RowSink> sink;
      Status status = system->WriteTable(Setting{"docs", 7}, {}, false, &sink);
      ASSERT_TRUE(status.ok()) << c.module << ": " << status.message();
      ASSERT_TRUE((status = sink->Write(&value, arena)).ok()) << status.message();
      ASSERT_TRUE((status = sink->Commit()).ok()) << c.module << ": " << status.message();
      // One uploaded row makes the module write several rows to its own tables. KeptRows is told
      // that 1 row was written and must find 1 kept, without counting those others.
      EXPECT_EQ(sink->KeptRows(1).rows, 1) << c.module;
    }
    // To answer MATCH the module reads its own tables while the download's checks are in force, so
    // they must let it do so. The empty message means that the query ran to its end.
    EXPECT_EQ(Query("SELECT body FROM docs WHERE docs MATCH 'brave'").message(), "")
        << c.module;
    std::unique_ptr<lspx::System> reader = SignedOn(lspx::Direction::kDownload);
    std::unique_ptr<lspx::RowSource> rows;
    Status status = reader->ReadTable(Setting{"docs", 7}, &rows);
    ASSERT_TRUE(status.ok()) << c.module << ": " << status.message();
    std::vector<std::string> read;
    while (rows->Next(&status)) {
      size_t length;
      const char* body = rows->Bytes(0, &length);
      read.emplace_back(body, length);
    }
    EXPECT_TRUE(status.ok()) << c.module << ": " << status.message();
    // Without a key the rows come in rowid order: first the one inserted with plain SQL, then the
    // one uploaded.
    EXPECT_EQ(read, (std::vector<std::string>{"hello world", "brave new"})) << c.module;
    // MATCH finds rows through the index and not by going through the text, so this shows that the
    // uploaded row was indexed like the one before it.
    EXPECT_EQ(
        Rows("SELECT body FROM docs WHERE docs MATCH 'brave OR hello' ORDER BY rowid"),
        (std::vector<std::string>{"hello world", "brave new"}));
    // An INSERT into the column that bears the table's own name is a command to the full-text
    // module, here to compare its index with the text. It adds no row and returns none.
    EXPECT_EQ(Rows("INSERT INTO docs(docs) VALUES ('integrity-check')"),
              std::vector<std::string>{});
  }
}

// Each file that is not a system says what it is, and the library writes nothing to it.
TEST_F(SqliteSystemTest, WhatIsNotASystemSaysWhatItIs) {
  std::string nothing = "; nothing was read or written.";
  // SQLite looks at a file's content only when it first reads it, so sqlite3_open alone would
  // accept this one. The system has to read something while opening to be able to say this before
  // sign-on.
  dir_.Write("text.db",
             "This is not a database, but it is long enough to look like one at first"
             " glance, which SQLite will not be fooled by. xxxxxxxxxxxxxxxxxxxxxxxx");
  sqlite3* db = nullptr;
  // This one is a sound database with a table in it. It lacks only the profile table, which is
  // what the second message has to say.
  ASSERT_EQ(sqlite3_open(dir_.File("plain.db").c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE t (x)", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
  struct Case {
    const char* file;
    std::string message;
  } cases[] = {
      {"text.db", " is not a SQLite database" + nothing +
                      " Name a system made with lspx-admin create."},
      {"plain.db", " is a SQLite database but not a system: it has no profile table" +
                       nothing + " Make systems with lspx-admin create."},
  };
  for (const Case& c : cases) {
    // Both directions are tried because a file that is no system must be turned down alike whether
    // the request means to read or to write.
    for (lspx::Direction direction :
         {lspx::Direction::kDownload, lspx::Direction::kUpload}) {
      std::string before = dir_.Read(c.file);
      lspx::Request request;
      request.path = dir_.File("r.dtf");
      request.directory = dir_.path();
      request.direction = direction;
      request.system["database"] = Setting{c.file, 6};
      std::unique_ptr<lspx::System> system;
      Status status = lspx::OpenSqliteSystem(request, &system);
      EXPECT_EQ(status.kind(), lspx::FailureKind::kSystem);
      EXPECT_EQ(status.message(), "Request file " + dir_.File("r.dtf") +
                                      ", line 6: system " + dir_.File(c.file) +
                                      c.message);
      // The whole content is compared with what was there before the open, so even a change in the
      // file's header would show.
      EXPECT_EQ(dir_.Read(c.file), before);
    }
  }
}

}  // namespace
