/*
 * Checks how a download becomes an xlsx file: which texts may be stored as numbers, and what
 * happens to the target when the table fits a sheet and when it does not. Download points TMPDIR
 * at an empty folder, puts the text "old" in the target and holds the request. Each transfer test
 * then feeds it generated rows, either through CountedRows or through CountedRanges, which wraps
 * one. A refused transfer must give its exact message and leave "old" in place.
 */
#include "engine/core/xlsx_download.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "temp_dir.h"

namespace {

using lspx::Status;

TEST(XlsxNumber, TakesWhatExcelShowsWithTheSameDigits) {
  // The 15-digit limit is on significant digits: zeros that only hold a place do not count, so a
  // 21-digit whole number made of 15 and zeros passes while 1000000000000001 does not.
  struct Case {
    const char* text;
    bool number;
    // Compared only when `number` is true; the 0 of a refused text is a filler.
    double value;
  } cases[] = {
      {"0", true, 0},
      {"42", true, 42},
      {"-0.01", true, -0.01},
      {"725842.50", true, 725842.5},
      {"0.000", true, 0},
      {"999999999999999", true, 999999999999999.0},    // 15 digits
      {"-123456789012.345", true, -123456789012.345},  // 15 digits
      {"150000000000000000000.000", true, 1.5e20},     // 2 significant digits
      {"0.000000000000000000012", true, 1.2e-20},
      {"1e+300", true, 1e300},
      {"1E-300", true, 1e-300},
      {"1000000000000001", false, 0},  // 16 digits
      {"9007199254740993", false, 0},
      {"0.30000000000000004", false, 0},
      {"123456789012345.67", false, 0},
      {"-0", false, 0},  // Excel has no negative zero
      {"-0.00", false, 0},
      {"1e+309", false, 0},
      {"1e-320", false, 0},  // below a double's normal range
      {"inf", false, 0},
      {"nan", false, 0},
      {"", false, 0},
      {"-", false, 0},
      {".", false, 0},
      {"1.2.3", false, 0},
      {"12a", false, 0},
      {"1e", false, 0},
      {"0x10", false, 0},
      {" 1", false, 0},
  };
  for (const Case& c : cases) {
    // No case expects -7, so a call that returns true without setting the value is caught.
    double value = -7;
    std::string text = c.text;
    EXPECT_EQ(lspx::XlsxNumber(text.data(), text.size(), &value), c.number) << c.text;
    if (c.number) {
      EXPECT_EQ(value, c.value) << c.text;
    }
  }
}

// `count` rows of `columns` integer columns, the value being the row's number.
class CountedRows : public lspx::RowSource {
 public:
  CountedRows(int64_t count, size_t columns) : count_(count) {
    lspx::Column column;
    column.name = "n";
    column.type = lspx::ParseDeclaredType("INTEGER");
    columns_.assign(columns, column);
  }
  const std::vector<lspx::Column>& columns() const override { return columns_; }
  // Steps to the next row and stays on the last one at the end: a count of 3 gives rows 1, 2 and
  // 3, then false on every further call. A count of 0 gives false at once.
  bool Next(Status*) override { return row_ < count_ && ++row_ > 0; }
  CellKind Kind(int) override { return kInteger; }
  int64_t Integer(int) override { return row_; }
  // Kind names every cell an integer, so Real and Bytes only fill out the interface.
  double Real(int) override { return 0; }
  const char* Bytes(int, size_t* length) override {
    *length = 0;
    return "";
  }

 private:
  int64_t count_;
  int64_t row_ = 0;
  std::vector<lspx::Column> columns_;
};

// Runs with TMPDIR in a folder of the test's own, to see that nothing is left there.
struct Download {
  Download() {
    const char* before = std::getenv("TMPDIR");
    // Copied before setenv, which may invalidate the pointer that getenv gave.
    if (before != nullptr) saved = before;
    had = before != nullptr;
    setenv("TMPDIR", scratch.path().c_str(), 1);
    request.table.value = "t";
    // This line number comes back in the message about the sheet's name.
    request.table.line = 7;
    request.format = lspx::FileFormat::kXlsx;
    request.pc_file = dir.Write("out.xlsx", "old");
  }
  // Runs before the folders are destroyed, so TMPDIR no longer names the scratch folder by then.
  // `had` tells a variable that was unset from one that was set but empty.
  ~Download() {
    if (had) {
      setenv("TMPDIR", saved.c_str(), 1);
    } else {
      unsetenv("TMPDIR");
    }
  }
  // The names in `folder`, one to a line.
  std::string Listing(const TempDir& folder) const {
    // The shell creates the output file before ls starts, so it goes to a third folder and stays
    // out of both listings that the tests check. -A shows dot files too.
    std::string command = "ls -A '" + folder.path() + "' > '" + list.File("ls") + "'";
    if (std::system(command.c_str()) != 0) return "ls failed";
    return list.Read("ls");
  }

  TempDir dir, scratch, list;
  std::string saved;
  bool had = false;
  lspx::Request request;
  lspx::Outcome outcome;
};

// A table that a sheet cannot hold fails before a row is read or a byte written.
TEST(DownloadXlsx, TooManyColumnsFailAtOnce) {
  Download run;
  CountedRows rows(1, 16385);
  Status status = lspx::DownloadXlsx(run.request, nullptr, &rows, &run.outcome);
  EXPECT_EQ(
      status.message(),
      "PC file " + run.request.pc_file +
          " cannot be written: its 16,385 columns pass the 16,384 columns of an xlsx "
          "sheet; the file was left as it was.");
  EXPECT_EQ(run.dir.Read("out.xlsx"), "old");
  EXPECT_EQ(run.Listing(run.scratch), "");
}

// The header row counts among the sheet's rows: one row too many fails the moment
// it comes, and leaves the old file and no scratch file.
TEST(DownloadXlsx, RowsPastTheSheetFailAndKeepTheOldFile) {
  Download run;
  run.request.header = true;
  // These rows alone would just fill the sheet; under the header the last of them would be row
  // 1,048,577.
  CountedRows rows(1048576, 1);
  Status status = lspx::DownloadXlsx(run.request, nullptr, &rows, &run.outcome);
  EXPECT_EQ(status.message(),
            "PC file " + run.request.pc_file +
                " cannot be written: the rows pass the 1,048,576 rows of an xlsx sheet, "
                "the header row among them; the file was left as it was.");
  EXPECT_EQ(run.dir.Read("out.xlsx"), "old");
  EXPECT_EQ(run.Listing(run.dir), "out.xlsx\n");
  EXPECT_EQ(run.Listing(run.scratch), "");
}

TEST(DownloadXlsx, ReplacesTheTargetWholeAndLeavesNothingBehind) {
  Download run;
  CountedRows rows(3, 2);
  Status status = lspx::DownloadXlsx(run.request, nullptr, &rows, &run.outcome);
  ASSERT_TRUE(status.ok()) << status.message();
  EXPECT_EQ(run.outcome.rows, 3);
  EXPECT_TRUE(run.outcome.data_errors.empty());
  // An xlsx file is a zip archive, which starts with "PK"; the old text does not.
  EXPECT_EQ(run.dir.Read("out.xlsx").substr(0, 2), "PK");
  EXPECT_EQ(run.Listing(run.dir), "out.xlsx\n");
  EXPECT_EQ(run.Listing(run.scratch), "");
}

TEST(DownloadXlsx, ASheetNameThatCannotBeIsRefused) {
  Download run;
  // One character over the limit of 31.
  run.request.table.value = std::string(32, 't');
  CountedRows rows(1, 1);
  Status status = lspx::DownloadXlsx(run.request, nullptr, &rows, &run.outcome);
  EXPECT_EQ(
      status.message(),
      "Table " + run.request.table.value +
          " (request line 7) cannot name the xlsx sheet: its name is longer than the "
          "31 characters a sheet's name may have. Name the sheet with Sheet in [PC "
          "File].");
  EXPECT_EQ(run.dir.Read("out.xlsx"), "old");
}

// One counted range of the rows, which must not be read when the sheet cannot hold
// them.
class CountedRanges : public lspx::TableRanges {
 public:
  explicit CountedRanges(int64_t count) : count_(count), rows_(count, 1) {}
  const std::vector<lspx::Column>& columns() const override { return rows_.columns(); }
  size_t readers() const override { return 1; }
  bool NextRange(size_t, lspx::RowRange* range, Status*) override {
    if (given_) return false;
    given_ = true;
    range->first = 1;
    // The end is exclusive: a count of 3 gives first 1, end 4 and 3 rows.
    range->end = count_ + 1;
    range->first_row = 1;
    range->rows = count_;
    return true;
  }
  Status Read(size_t, const lspx::RowRange&, lspx::RowSource** rows) override {
    // Counted so that a test can prove no read took place. The rows handed out still belong to
    // this object, which must outlive their use.
    ++reads;
    *rows = &rows_;
    return Status();
  }
  int reads = 0;

 private:
  int64_t count_;
  CountedRows rows_;
  bool given_ = false;
};

TEST(DownloadXlsx, ACountedRangePastTheSheetFailsBeforeItIsRead) {
  Download run;
  run.request.header = true;
  // The range states its row count up front, so the header plus 1,048,576 rows can be refused
  // without reading any.
  CountedRanges ranges(1048576);
  Status status = lspx::DownloadXlsx(run.request, &ranges, nullptr, &run.outcome);
  EXPECT_EQ(status.message(),
            "PC file " + run.request.pc_file +
                " cannot be written: the rows pass the 1,048,576 rows of an xlsx sheet, "
                "the header row among them; the file was left as it was.");
  EXPECT_EQ(ranges.reads, 0);
  EXPECT_EQ(run.dir.Read("out.xlsx"), "old");
}

}  // namespace
