// A table read by several connections: one state of the table for all of them, a
// writer that waits to commit neither blocks nor fails the download, and a failure
// anywhere stops every thread and leaves the PC file as it was.
#include "engine/sqlite/ranges.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <set>
#include <thread>

#include "engine/core/directions.h"
#include "forwarding_system.h"
#include "sqlite_test_system.h"
#include "temp_dir.h"

namespace {

using lspx::Setting;
using lspx::Status;

// Downloads in ranges with four readers, whatever the cores.
class FourReaders : public ForwardingSystem {
 public:
  using ForwardingSystem::ForwardingSystem;
  Status ReadTableInRanges(const Setting& table, size_t,
                           std::unique_ptr<lspx::TableRanges>* ranges) override {
    Status status = system_->ReadTableInRanges(table, 4, ranges);
    if (*ranges != nullptr) ++ranged;
    return status;
  }

  int ranged = 0;  // downloads read in ranges
};

class SqliteRangesTest : public ::testing::Test {
 protected:
  // 10,000 rows (several ranges) of t (n, v, big): v is 1 in every row.
  void SetUp() override {
    sqlite3* db = Connect();
    AddClerk(db, {lspx::Direction::kDownload}, "t");
    Exec(db,
         "CREATE TABLE t (n INTEGER, v INTEGER, big TEXT);"
         "WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < 10000)"
         " INSERT INTO t SELECT i, 1, CASE WHEN i = 9000 THEN printf('%.9000c', 'x') "
         "END FROM c;");
    sqlite3_close(db);
  }

  sqlite3* Connect(int busy_milliseconds = 0) {
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open(dir_.File("system.db").c_str(), &db), SQLITE_OK);
    sqlite3_busy_timeout(db, busy_milliseconds);
    return db;
  }
  static void Exec(sqlite3* db, const char* sql, int expected = SQLITE_OK) {
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, &error), expected)
        << (error ? error : "");
    sqlite3_free(error);
  }

  // A writer that has changed every row's v and waits to commit, until it may.
  struct Writer {
    sqlite3* db;
    std::thread committing;
    int committed = -1;
    explicit Writer(sqlite3* connection) : db(connection) {
      Exec(db, "BEGIN IMMEDIATE; UPDATE t SET v = 2");
    }
    void Commit() {
      committing = std::thread(
          [this] { committed = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr); });
    }
    ~Writer() {
      if (committing.joinable()) committing.join();
      sqlite3_close(db);
    }
  };

  // Whether a new reader is kept out: a writer holds the lock it takes to commit.
  bool WriterWaits() {
    sqlite3* probe = Connect();
    int result = sqlite3_exec(probe, "SELECT count(*) FROM sqlite_schema", nullptr,
                              nullptr, nullptr);
    sqlite3_close(probe);
    return result == SQLITE_BUSY;
  }

  lspx::FileId File() {
    lspx::FileId file;
    EXPECT_TRUE(lspx::FileIdOf(dir_.File("system.db"), &file));
    return file;
  }

  std::unique_ptr<lspx::SqliteRanges> Started(sqlite3* db) {
    lspx::Column n, v, big;
    n.name = "n", v.name = "v", big.name = "big";
    std::unique_ptr<lspx::SqliteRanges> ranges;
    Status status = lspx::SqliteRanges::Start(db, "t", {n, v, big}, &ranges);
    EXPECT_TRUE(status.ok()) << status.message();
    return ranges;
  }

  std::unique_ptr<lspx::System> SignedOn() { return SignedOnSqlite(dir_); }

  lspx::Request Download(const std::string& pc_file) {
    lspx::Request request;
    request.path = dir_.File("r.dtf");
    request.directory = dir_.path();
    request.table = Setting{"t", 7};
    request.pc_file = pc_file;
    request.format = lspx::FileFormat::kCsv;
    return request;
  }

  lspx::Catalog catalog_;
  TempDir dir_;
};

// Readers that begin while the first connection reads see its state, and a writer
// waits for all of them.
TEST_F(SqliteRangesTest, EveryReaderSeesTheFirstConnectionsState) {
  sqlite3* first = Connect();
  std::unique_ptr<lspx::SqliteRanges> ranges = Started(first);
  ASSERT_NE(ranges, nullptr);
  Writer writer(Connect(10000));
  int result = 0;
  ASSERT_TRUE(lspx::LoadCatalog(first, &catalog_, &result).ok());
  ASSERT_EQ(ranges->OpenReaders(dir_.File("system.db"), File(), &catalog_, 4), 4u);
  // Every range found, and so the first connection done with the table: only the
  // readers' own transactions now keep the writer waiting.
  lspx::RowRange range;
  Status status;
  std::vector<lspx::RowRange> found;
  // Each reader finds ranges too, in the state that they all see.
  while (ranges->NextRange(found.size() % 4, &range, &status)) found.push_back(range);
  ASSERT_TRUE(status.ok()) << status.message();
  ASSERT_EQ(found.size(),
            static_cast<size_t>((10000 + lspx::SqliteRanges::kRangeRows - 1) /
                                lspx::SqliteRanges::kRangeRows));
  writer.Commit();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  int64_t rows = 0;
  for (size_t i = 0; i < found.size(); ++i) {
    lspx::RowSource* source = nullptr;
    ASSERT_TRUE(ranges->Read(i % 4, found[i], &source).ok());
    while (source->Next(&status)) {
      ASSERT_EQ(source->Integer(1), 1) << "row " << rows + 1;
      ++rows;
    }
    ASSERT_TRUE(status.ok()) << status.message();
  }
  ASSERT_TRUE(status.ok()) << status.message();
  EXPECT_EQ(rows, 10000);
  EXPECT_EQ(writer.committed, -1);  // still waiting
  ranges.reset();
  writer.committing.join();
  EXPECT_EQ(writer.committed, SQLITE_OK);
  sqlite3_close(first);
}

// Between finding the first range and the last, the first connection keeps its
// state (so that readers begun in between see it too), and no longer after.
TEST_F(SqliteRangesTest, TheFirstConnectionHoldsItsStateWhileFindingRanges) {
  sqlite3* first = Connect();
  std::unique_ptr<lspx::SqliteRanges> ranges = Started(first);
  ASSERT_NE(ranges, nullptr);
  sqlite3* writer = Connect();
  Exec(writer, "BEGIN IMMEDIATE; UPDATE t SET v = 2");
  Exec(writer, "COMMIT", SQLITE_BUSY);
  lspx::RowRange range;
  Status status;
  std::vector<int64_t> starts;
  while (ranges->NextRange(0, &range, &status)) {  // no reader: the first finds them
    starts.push_back(range.first_row);
    if (!range.open) {
      EXPECT_EQ(range.rows, lspx::SqliteRanges::kRangeRows);
    }
  }
  ASSERT_TRUE(status.ok()) << status.message();
  std::vector<int64_t> expected;
  for (int64_t row = 1; row <= 10000; row += lspx::SqliteRanges::kRangeRows)
    expected.push_back(row);
  EXPECT_EQ(starts, expected);
  Exec(writer, "COMMIT");
  sqlite3_close(writer);
  ranges.reset();
  sqlite3_close(first);
}

// A writer already waiting to commit keeps new readers out; they give up at once
// rather than wait for it while it waits for the first connection.
TEST_F(SqliteRangesTest, AWriterWaitingToCommitLeavesTheFirstConnectionAlone) {
  sqlite3* first = Connect();
  std::unique_ptr<lspx::SqliteRanges> ranges = Started(first);
  ASSERT_NE(ranges, nullptr);
  Writer writer(Connect(10000));
  writer.Commit();
  for (int i = 0; i < 1000 && !WriterWaits(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(WriterWaits());
  int result = 0;
  ASSERT_TRUE(lspx::LoadCatalog(first, &catalog_, &result).ok());
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(ranges->OpenReaders(dir_.File("system.db"), File(), &catalog_, 4), 0u);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  ranges.reset();
  writer.committing.join();
  EXPECT_EQ(writer.committed, SQLITE_OK);
  sqlite3_close(first);
}

// Downloads while another process commits changes to every row: each file holds
// one state of the table.
TEST_F(SqliteRangesTest, ADownloadDuringCommitsHoldsOneState) {
  std::unique_ptr<lspx::System> system = SignedOn();
  ASSERT_NE(system, nullptr);
  FourReaders readers(system.get());
  std::atomic<bool> done{false};
  std::thread writing([&] {
    sqlite3* db = Connect(10000);
    while (!done) {
      Exec(db, "BEGIN IMMEDIATE; UPDATE t SET v = v + 1; COMMIT");
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    sqlite3_close(db);
  });
  std::set<std::string> states;
  for (int run = 0; run < 12; ++run) {
    lspx::Outcome outcome;
    Status status = lspx::Download(Download(dir_.File("out.csv")), &readers, &outcome);
    ASSERT_TRUE(status.ok()) << status.message();
    std::ifstream in(dir_.File("out.csv"));
    std::set<std::string> values;
    int lines = 0;
    for (std::string line; std::getline(in, line); ++lines) {
      size_t comma = line.find(',');
      values.insert(line.substr(comma + 1, line.find(',', comma + 1) - comma - 1));
    }
    EXPECT_EQ(lines, 10000);
    EXPECT_EQ(values.size(), 1u) << "run " << run;
    if (!values.empty()) states.insert(*values.begin());
  }
  done = true;
  writing.join();
  EXPECT_GT(readers.ranged, 0);
  EXPECT_GT(states.size(), 1u);  // the writer did commit in between
}

// Another file put in the system's place after it was opened (a backup restored
// by renaming it over the system, say) is not read: the download reads the file
// it signed on to, through its own connection.
TEST_F(SqliteRangesTest, AFilePutInTheSystemsPlaceIsNotRead) {
  std::unique_ptr<lspx::System> system = SignedOn();
  ASSERT_NE(system, nullptr);
  {
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(dir_.File("other.db").c_str(), &other), SQLITE_OK);
    Exec(other,
         "CREATE TABLE t (n INTEGER, v INTEGER, big TEXT);"
         "WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < 10000)"
         " INSERT INTO t SELECT i, 7, NULL FROM c;");
    sqlite3_close(other);
  }
  ASSERT_EQ(std::rename(dir_.File("other.db").c_str(), dir_.File("system.db").c_str()),
            0);
  FourReaders readers(system.get());
  lspx::Outcome outcome;
  Status status = lspx::Download(Download(dir_.File("out.csv")), &readers, &outcome);
  ASSERT_TRUE(status.ok()) << status.message();
  std::ifstream in(dir_.File("out.csv"));
  int lines = 0, others = 0;
  for (std::string line; std::getline(in, line); ++lines) {
    if (line.rfind(std::to_string(lines + 1) + ",1,", 0) != 0) ++others;
  }
  EXPECT_EQ(lines, 10000);
  EXPECT_EQ(others, 0);
  EXPECT_EQ(readers.ranged, 0);
}

// In WAL mode a reader that begins later may see later commits: one reader reads.
TEST_F(SqliteRangesTest, WalModeKeepsOneReader) {
  sqlite3* db = Connect();
  Exec(db, "PRAGMA journal_mode = WAL");
  sqlite3_close(db);
  std::unique_ptr<lspx::System> system = SignedOn();
  ASSERT_NE(system, nullptr);
  std::unique_ptr<lspx::TableRanges> ranges;
  ASSERT_TRUE(system->ReadTableInRanges(Setting{"t", 7}, 4, &ranges).ok());
  EXPECT_EQ(ranges, nullptr);
}

// A reader's failure (a damaged page only it reads) and the file's (a full disk)
// each stop every thread; the PC file stays as it was.
TEST_F(SqliteRangesTest, AFailureStopsEveryThread) {
  // Damage the long text's overflow page, which the rowids do not lead through.
  sqlite3* db = Connect();
  sqlite3_stmt* page = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db,
                               "SELECT pageno FROM dbstat WHERE name = 't' AND "
                               "pagetype = 'overflow' LIMIT 1",
                               -1, &page, nullptr),
            SQLITE_OK);
  ASSERT_EQ(sqlite3_step(page), SQLITE_ROW);
  int64_t number = sqlite3_column_int64(page, 0);
  sqlite3_finalize(page);
  sqlite3_close(db);
  std::unique_ptr<lspx::System> system = SignedOn();
  ASSERT_NE(system, nullptr);
  FourReaders readers(system.get());

  lspx::Outcome outcome;
  Status full = lspx::Download(Download("/dev/full"), &readers, &outcome);
  EXPECT_FALSE(full.ok());
  EXPECT_EQ(full.kind(), lspx::FailureKind::kPcFile) << full.message();

  {
    std::fstream file(dir_.File("system.db"),
                      std::ios::in | std::ios::out | std::ios::binary);
    file.seekp((number - 1) * 4096);
    file << std::string(4096, '\xff');
  }
  dir_.Write("out.csv", "old");
  Status damaged = lspx::Download(Download(dir_.File("out.csv")), &readers, &outcome);
  EXPECT_FALSE(damaged.ok());
  EXPECT_EQ(damaged.kind(), lspx::FailureKind::kSystem) << damaged.message();
  EXPECT_NE(damaged.message().find("Reading from the system failed"), std::string::npos)
      << damaged.message();
  EXPECT_EQ(dir_.Read("out.csv"), "old");
  EXPECT_EQ(readers.ranged, 2);
}

}  // namespace
