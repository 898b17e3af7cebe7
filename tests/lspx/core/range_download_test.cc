// Downloads of a table read by several connections over rowid ranges: the same
// bytes, data errors and rows as one reader, whatever the number of readers.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fstream>
#include <tuple>

#include "engine/core/directions.h"
#include "engine/sqlite/grants.h"
#include "engine/sqlite/profiles.h"
#include "forwarding_system.h"
#include "sqlite_test_system.h"
#include "temp_dir.h"

namespace {

using lspx::Setting;
using lspx::Status;

// The system as it is, but reading tables in ranges with `readers` readers, or
// never in ranges when that is 0.
class Readers : public ForwardingSystem {
 public:
  Readers(lspx::System* system, size_t readers)
      : ForwardingSystem(system), readers_(readers) {}
  Status ReadTableInRanges(const Setting& table, size_t,
                           std::unique_ptr<lspx::TableRanges>* ranges) override {
    if (readers_ == 0) return System::ReadTableInRanges(table, 0, ranges);
    Status status = system_->ReadTableInRanges(table, readers_, ranges);
    used = *ranges != nullptr ? (*ranges)->readers() : 0;
    return status;
  }

  size_t used = 0;  // readers of the last download in ranges

 private:
  size_t readers_;
};

// What a download came to: its status, the PC file and the outcome's rows and
// data errors.
struct Result {
  bool ok = false;
  std::string message;
  std::string file;
  int64_t rows = 0;
  std::vector<std::tuple<int, int32_t, int32_t>> errors;
  bool operator==(const Result&) const = default;
};

void PrintTo(const Result& result, std::ostream* out) {
  *out << (result.ok ? "ok" : result.message) << ", " << result.rows << " rows, "
       << result.errors.size() << " data errors, " << result.file.size() << " bytes";
}

class RangeDownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(dir_.File("system.db").c_str(), &db), SQLITE_OK);
    AddClerk(db, {lspx::Direction::kDownload});
    sqlite3_close(db);
  }

  void Exec(const std::string& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(dir_.File("system.db").c_str(), &db), SQLITE_OK);
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK)
        << error;
    sqlite3_free(error);
    sqlite3_close(db);
  }

  std::unique_ptr<lspx::System> SignedOn(const char* profile = "CLERK") {
    return SignedOnSqlite(dir_, lspx::Direction::kDownload, profile);
  }

  lspx::Request Download(const std::string& table, lspx::FileFormat format,
                         const std::string& charset = "UTF-8") {
    lspx::Request request;
    request.path = dir_.File("r.dtf");
    request.directory = dir_.path();
    request.table = Setting{table, 7};
    request.pc_file = dir_.File("out");
    request.format = format;
    request.header = true;
    request.charset = charset;
    return request;
  }

  Result Run(const lspx::Request& request, lspx::System* system) {
    dir_.Write("out", "old");
    lspx::Outcome outcome;
    Status status = lspx::Download(request, system, &outcome);
    Result result;
    result.ok = status.ok();
    result.message = status.message();
    result.file = dir_.Read("out");
    result.rows = outcome.rows;
    for (const lspx::DataError& error : outcome.data_errors)
      result.errors.emplace_back(static_cast<int>(error.kind), error.row, error.column);
    return result;
  }

  TempDir dir_;
};

// Rows of every kind of value: sparse rowids (deleted rows, far-apart keys), NULLs,
// blobs, text that ISO-8859-1 cannot hold, invalid UTF-8, numbers as text in a
// column without a type, values that an upload would round or refuse (a decimal
// past its scale, a number past 32 bits or text in an INT column), and "\N", which
// tab-separated text cannot hold (its rows are left out).
const char kMixedRows[] = R"(
  WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 9000)
  INSERT INTO $T (id, name, amount, data, note, loose, whole)
  SELECT i * 3, 'Customer "' || i || '", Müller',
         CASE WHEN i % 5 = 0 THEN NULL WHEN i % 17 = 0 THEN i + 0.125
              ELSE (i % 1000) + (i % 100) / 100.0 END,
         CASE WHEN i % 3 = 0 THEN randomblob(i % 40) ELSE NULL END,
         CASE WHEN i % 97 = 0 THEN '\N' WHEN i % 11 = 0 THEN 'price €' || i
              WHEN i % 13 = 0 THEN CAST(x'41ff42' AS TEXT) ELSE 'note ' || i END,
         CASE WHEN i % 7 = 0 THEN '' || i WHEN i % 2 = 0 THEN i * 0.5 ELSE 'x' END,
         CASE WHEN i % 19 = 0 THEN i * 1000000000 WHEN i % 23 = 0 THEN 'abc' ELSE i END
  FROM n;
  DELETE FROM $T WHERE id % 7 = 0 OR (id > 9000 AND id < 12000);
  INSERT INTO $T (id, name, note) VALUES (1000000000000, 'far', 'far'),
                                        (9223372036854775807, 'last', 'last');
)";

std::string Mixed(const char* table, const char* key) {
  std::string sql = std::string("CREATE TABLE ") + table + " (id INTEGER" + key +
                    ", name VARCHAR(60), amount NUMERIC(12,2), data BLOB, note TEXT, "
                    "loose, whole INT);";
  std::string rows = kMixedRows;
  for (size_t at; (at = rows.find("$T")) != std::string::npos;)
    rows.replace(at, 2, table);
  return sql + rows;
}

TEST_F(RangeDownloadTest, RangesGiveTheBytesAndDataErrorsOfOneReader) {
  // Rows of 1 KB: each range goes to the file in several pieces.
  Exec(Mixed("plain", "") + Mixed("keyed", " PRIMARY KEY") +
       "CREATE TABLE wide (n INTEGER, text TEXT);"
       "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 5000)"
       " INSERT INTO wide SELECT i, CASE WHEN i % 450 = 0 THEN '\\N'"
       "  WHEN i % 777 = 0 THEN CAST(x'41ff42' AS TEXT)"
       "  ELSE printf('%.1000c', 'w') || CASE WHEN i % 333 = 0 THEN '€' ELSE i END"
       " END FROM n;");
  std::unique_ptr<lspx::System> system = SignedOn();
  ASSERT_NE(system, nullptr);
  Readers one(system.get(), 0);
  for (const char* table : {"plain", "keyed", "wide"}) {
    for (lspx::FileFormat format :
         {lspx::FileFormat::kCsv, lspx::FileFormat::kTsv, lspx::FileFormat::kHtml}) {
      for (const char* charset : {"UTF-8", "ISO-8859-1"}) {
        for (bool fail : {false, true}) {
          lspx::Request request = Download(table, format, charset);
          request.fail_on_data_error = fail;
          SCOPED_TRACE(std::string(table) + " " + charset + " format " +
                       std::to_string(static_cast<int>(format)) +
                       (fail ? " FailOnDataError" : ""));
          Result expected = Run(request, &one);
          EXPECT_NE(expected.errors.size(), 0u);
          EXPECT_EQ(expected.ok, !fail);
          for (size_t readers : {2, 3, 8}) {
            Readers ranged(system.get(), readers);
            EXPECT_EQ(Run(request, &ranged), expected) << readers << " readers";
            EXPECT_EQ(ranged.used, readers);
          }
        }
      }
    }
  }
}

// Only a table that comes down in rowid order, and one larger than a range, is
// shared between readers; the rest come down as they did.
TEST_F(RangeDownloadTest, OnlyTablesInRowidOrderAreReadInRanges) {
  struct Case {
    const char* table;
    const char* create;
    bool ranges;
  };
  const Case cases[] = {
      {"plain", "CREATE TABLE plain (a, b TEXT)", true},
      {"alias", "CREATE TABLE alias (id INTEGER PRIMARY KEY, b TEXT)", true},
      {"alias2", "CREATE TABLE alias2 (id integer, b TEXT, PRIMARY KEY (id))", true},
      {"descending", "CREATE TABLE descending (id INTEGER PRIMARY KEY DESC, b TEXT)",
       false},
      {"int_key", "CREATE TABLE int_key (id INT PRIMARY KEY, b TEXT)", false},
      {"text_key", "CREATE TABLE text_key (id TEXT PRIMARY KEY, b TEXT)", false},
      {"two_keys", "CREATE TABLE two_keys (id INTEGER, b TEXT, PRIMARY KEY (id, b))",
       false},
      {"no_rowid", "CREATE TABLE no_rowid (id INTEGER PRIMARY KEY, b TEXT) WITHOUT ROWID",
       false},
      {"hides_rowid", "CREATE TABLE hides_rowid (rowid TEXT, b TEXT)", false},
      {"hides_oid", "CREATE TABLE hides_oid (a INTEGER, OID TEXT)", false},
      {"a_view", "CREATE VIEW a_view AS SELECT * FROM plain", false},
  };
  std::string sql;
  for (const Case& c : cases) {
    sql += std::string(c.create) + ";";
    if (std::string(c.table) == "a_view") continue;
    sql += std::string(
               "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n "
               "WHERE i < 5000) INSERT INTO ") +
           c.table + " SELECT 5001 - i, 'b' || i FROM n;";
  }
  sql +=
      "CREATE TABLE tiny (a, b); INSERT INTO tiny VALUES (1, 2), (3, 4);"
      "CREATE TABLE empty (a, b);";
  Exec(sql);
  std::unique_ptr<lspx::System> system = SignedOn();
  ASSERT_NE(system, nullptr);
  auto ranged = [&](const char* table) {
    std::unique_ptr<lspx::TableRanges> ranges;
    Status status = system->ReadTableInRanges(Setting{table, 7}, 4, &ranges);
    EXPECT_TRUE(status.ok()) << status.message();
    return ranges != nullptr;
  };
  for (const Case& c : cases) EXPECT_EQ(ranged(c.table), c.ranges) << c.table;
  EXPECT_FALSE(ranged("tiny"));
  EXPECT_FALSE(ranged("empty"));
  // One reader reads as before.
  std::unique_ptr<lspx::TableRanges> ranges;
  ASSERT_TRUE(system->ReadTableInRanges(Setting{"plain", 7}, 1, &ranges).ok());
  EXPECT_EQ(ranges, nullptr);
}

// The profile's grants are checked before anything is read, with the same refusal
// as one reader gives, and the PC file stays as it was.
TEST_F(RangeDownloadTest, AnUngrantedTableIsRefusedBeforeAnyRead) {
  Exec(Mixed("plain", "") + "CREATE TABLE other (a); INSERT INTO other VALUES (1);");
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(dir_.File("system.db").c_str(), &db), SQLITE_OK);
  ASSERT_TRUE(lspx::AddProfile(db, "Limited", kClerkPassword).ok());
  ASSERT_TRUE(lspx::Grant(db, "Limited", lspx::Direction::kDownload, "other").ok());
  sqlite3_close(db);
  std::unique_ptr<lspx::System> system = SignedOn("LIMITED");
  ASSERT_NE(system, nullptr);
  Readers one(system.get(), 0), ranged(system.get(), 4);
  lspx::Request request = Download("plain", lspx::FileFormat::kCsv);
  Result expected = Run(request, &one);
  EXPECT_FALSE(expected.ok);
  EXPECT_NE(expected.message.find("may not download from table plain"), std::string::npos)
      << expected.message;
  EXPECT_EQ(Run(request, &ranged), expected);
  EXPECT_EQ(dir_.Read("out"), "old");
}

}  // namespace
