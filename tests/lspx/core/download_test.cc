#include <gtest/gtest.h>

#include <algorithm>

#include "engine/core/directions.h"
#include "on_cores.h"
#include "temp_dir.h"

namespace {

using lspx::Status;

// Rows "i,text i" for i from 1 to `count`; text "\N" at the rows in `nulls`;
// the reading fails after `fail_after` rows when that is not 0.
class ScriptedRows : public lspx::RowSource {
 public:
  ScriptedRows(int64_t count, std::vector<int64_t> nulls, int64_t fail_after)
      : count_(count), nulls_(std::move(nulls)), fail_after_(fail_after) {
    lspx::Column id, note;
    id.type = lspx::ParseDeclaredType("INTEGER");
    note.type = lspx::ParseDeclaredType("TEXT");
    columns_ = {id, note};
  }
  const std::vector<lspx::Column>& columns() const override { return columns_; }
  bool Next(Status* status) override {
    if (fail_after_ != 0 && row_ == fail_after_) {
      *status =
          Status::Failure(lspx::FailureKind::kSystem, "Reading from the system failed.");
      return false;
    }
    if (row_ == count_) return false;
    ++row_;
    bool null = std::find(nulls_.begin(), nulls_.end(), row_) != nulls_.end();
    text_ = null ? "\\N" : "text " + std::to_string(row_);
    return true;
  }
  CellKind Kind(int column) override { return column == 0 ? kInteger : kText; }
  int64_t Integer(int) override { return row_; }
  double Real(int) override { return 0; }
  const char* Bytes(int, size_t* length) override {
    *length = text_.size();
    return text_.data();
  }

 private:
  int64_t count_;
  std::vector<int64_t> nulls_;
  int64_t fail_after_;
  int64_t row_ = 0;
  std::string text_;
  std::vector<lspx::Column> columns_;
};

// Rows of no columns, as a statement may give them; stepping them is a fault.
class ColumnlessRows : public lspx::RowSource {
 public:
  const std::vector<lspx::Column>& columns() const override { return columns_; }
  bool Next(Status*) override {
    ADD_FAILURE() << "stepped";
    return false;
  }
  CellKind Kind(int) override { return kNull; }
  int64_t Integer(int) override { return 0; }
  double Real(int) override { return 0; }
  const char* Bytes(int, size_t* length) override {
    *length = 0;
    return "";
  }

 private:
  std::vector<lspx::Column> columns_;
};

// Hands out its rows to the first table or query read.
class ScriptedSystem : public lspx::System {
 public:
  explicit ScriptedSystem(std::unique_ptr<lspx::RowSource> rows)
      : rows_(std::move(rows)) {}
  Status SignOn(const std::string&, const std::string&) override { return Status(); }
  Status ReadTable(const lspx::Setting&,
                   std::unique_ptr<lspx::RowSource>* rows) override {
    *rows = std::move(rows_);
    return Status();
  }
  Status ReadQuery(const lspx::Setting&,
                   std::unique_ptr<lspx::RowSource>* rows) override {
    *rows = std::move(rows_);
    return Status();
  }
  Status WriteTable(const lspx::Setting&, const std::vector<std::string>&, bool,
                    std::unique_ptr<lspx::RowSink>*) override {
    return Status::Failure(lspx::FailureKind::kSystem, "not written here");
  }

 private:
  std::unique_ptr<lspx::RowSource> rows_;
};

// Many batches, formatted on one thread, two or several: rows in order, the rows
// left out named in order, each at its own row.
TEST(Download, RowsAndDataErrorsKeepTheirOrderAcrossBatches) {
  struct Case {
    int64_t rows;
    std::vector<int64_t> nulls;
  } cases[] = {
      {0, {}},
      {1, {1}},
      {1024, {1023, 1024}},
      {20000, {1, 1024, 1025, 2048, 2049, 19999, 20000}},
  };
  for (size_t cores : CoreCountsToTry()) {
    bool ran = RunOnCores(cores, [&] {
      for (const Case& c : cases) {
        TempDir dir;
        lspx::Request request;
        request.direction = lspx::Direction::kDownload;
        request.table.value = "t";
        request.format = lspx::FileFormat::kTsv;
        request.pc_file = dir.File("out.txt");
        ScriptedSystem system(std::make_unique<ScriptedRows>(c.rows, c.nulls, 0));
        lspx::Outcome outcome;
        Status status = lspx::Download(request, &system, &outcome);
        ASSERT_TRUE(status.ok()) << status.message();
        std::string expected;
        std::vector<int32_t> left_out;
        for (int64_t i = 1; i <= c.rows; ++i) {
          if (std::find(c.nulls.begin(), c.nulls.end(), i) != c.nulls.end()) {
            left_out.push_back(static_cast<int32_t>(i));
            continue;
          }
          expected += std::to_string(i) + "\ttext " + std::to_string(i) + "\r\n";
        }
        EXPECT_EQ(dir.Read("out.txt"), expected) << c.rows;
        std::vector<int32_t> named;
        for (const lspx::DataError& error : outcome.data_errors) {
          EXPECT_EQ(error.kind, lspx::DataErrorKind::kErrorUntranslatable);
          EXPECT_EQ(error.column, 2);
          named.push_back(error.row);
        }
        EXPECT_EQ(named, left_out);
        EXPECT_EQ(outcome.rows, c.rows - static_cast<int64_t>(c.nulls.size()));
      }
    });
    EXPECT_TRUE(ran) << cores;
  }
}

// A failure while rows are still being formatted and written leaves the target
// as it was, whichever batch it comes in, on any number of cores.
TEST(Download, AFailureOfTheReadingLeavesTheTargetAsItWas) {
  for (size_t cores : CoreCountsToTry()) {
    bool ran = RunOnCores(cores, [&] {
      for (int64_t fail_after : {1, 1023, 1024, 5000, 19999}) {
        TempDir dir;
        lspx::Request request;
        request.direction = lspx::Direction::kDownload;
        request.table.value = "t";
        request.pc_file = dir.Write("out.csv", "old\r\n");
        ScriptedSystem system(
            std::make_unique<ScriptedRows>(20000, std::vector<int64_t>{}, fail_after));
        lspx::Outcome outcome;
        Status status = lspx::Download(request, &system, &outcome);
        EXPECT_EQ(status.kind(), lspx::FailureKind::kSystem) << fail_after;
        EXPECT_EQ(dir.Read("out.csv"), "old\r\n") << fail_after;
      }
    });
    EXPECT_TRUE(ran) << cores;
  }
}

// Rows without columns, from a query of any kind of system or a table, would be
// empty records: refused before a row is read, the target as it was.
TEST(Download, RowsWithoutColumnsAreRefusedBeforeAnyIsRead) {
  struct Case {
    bool query;
    lspx::FailureKind kind;
    std::string message;
  } cases[] = {
      {true, lspx::FailureKind::kNotPermitted,
       "Query on line 9 of the request gives no columns; a download runs one statement "
       "that only reads and names the columns for the PC file (SELECT a, b FROM ...)."},
      {false, lspx::FailureKind::kSystem, "Table t (request line 9) has no columns."},
  };
  for (const Case& c : cases) {
    TempDir dir;
    lspx::Request request;
    request.direction = lspx::Direction::kDownload;
    (c.query ? request.query : request.table) =
        lspx::Setting{c.query ? "SELECT" : "t", 9};
    request.pc_file = dir.Write("out.csv", "old\r\n");
    ScriptedSystem system(std::make_unique<ColumnlessRows>());
    lspx::Outcome outcome;
    Status status = lspx::Download(request, &system, &outcome);
    EXPECT_EQ(status.kind(), c.kind);
    EXPECT_EQ(status.message(), c.message);
    EXPECT_EQ(dir.Read("out.csv"), "old\r\n");
  }
}

}  // namespace
