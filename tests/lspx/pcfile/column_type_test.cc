/*
 * Covers three steps that link a table's columns to a file: reading a declared SQL type, finding a
 * column by name, and choosing which columns a header fills. Each test walks an array of cases and
 * tags a failure with the case it came from. Columns are identified by their index in the table,
 * and the tests share no state.
 */
#include "engine/pcfile/column_type.h"

#include <gtest/gtest.h>

namespace {

using lspx::ColumnKind;

TEST(ParseDeclaredType, TakesTheSqlMeaning) {
  struct Case {
    const char* declared;
    ColumnKind kind;
    // A number the declaration leaves out is expected as 0: DECIMAL(7) gives precision 7 and scale
    // 0, and bare NUMERIC gives precision 0. The length of blob(16) is dropped.
    int length, precision, scale;
    int64_t min, max;
  } cases[] = {
      {"INTEGER", ColumnKind::kInteger, 0, 0, 0, INT32_MIN, INT32_MAX},
      {"int", ColumnKind::kInteger, 0, 0, 0, INT32_MIN, INT32_MAX},
      {"SMALLINT", ColumnKind::kInteger, 0, 0, 0, -32768, 32767},
      {"BIGINT", ColumnKind::kInteger, 0, 0, 0, INT64_MIN, INT64_MAX},
      {"NUMERIC(12,2)", ColumnKind::kDecimal, 0, 12, 2, 0, 0},
      {"decimal( 5 , 0 )", ColumnKind::kDecimal, 0, 5, 0, 0, 0},
      {"DECIMAL(7)", ColumnKind::kDecimal, 0, 7, 0, 0, 0},
      {"NUMERIC", ColumnKind::kDecimal, 0, 0, 0, 0, 0},
      {"REAL", ColumnKind::kReal, 0, 0, 0, 0, 0},
      {"DOUBLE PRECISION", ColumnKind::kReal, 0, 0, 0, 0, 0},
      {"VARCHAR(30)", ColumnKind::kText, 30, 0, 0, 0, 0},
      {"CHARACTER(1)", ColumnKind::kText, 1, 0, 0, 0, 0},
      {"TEXT", ColumnKind::kText, 0, 0, 0, 0, 0},
      {"DATE", ColumnKind::kDate, 0, 0, 0, 0, 0},
      {"TIMESTAMP", ColumnKind::kTimestamp, 0, 0, 0, 0, 0},
      {"DATETIME", ColumnKind::kTimestamp, 0, 0, 0, 0, 0},
      {"", ColumnKind::kAny, 0, 0, 0, 0, 0},
      {"BLOB", ColumnKind::kBlob, 0, 0, 0, 0, 0},
      {"blob(16)", ColumnKind::kBlob, 0, 0, 0, 0, 0},
      {"CLOB", ColumnKind::kText, 0, 0, 0, 0, 0},
      {"GEOMETRY", ColumnKind::kAny, 0, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    lspx::ColumnType type = lspx::ParseDeclaredType(c.declared);
    EXPECT_EQ(type.kind, c.kind) << c.declared;
    EXPECT_EQ(type.length, c.length) << c.declared;
    EXPECT_EQ(type.precision, c.precision) << c.declared;
    EXPECT_EQ(type.scale, c.scale) << c.declared;
    // The range is compared for whole-number types alone; the zeros in the other rows assert
    // nothing.
    if (c.kind == ColumnKind::kInteger) {
      EXPECT_EQ(type.min, c.min) << c.declared;
      EXPECT_EQ(type.max, c.max) << c.declared;
    }
  }
}

TEST(FindColumnNamed, ExactFirstThenCaseOnlyWhereOneMatches) {
  // Not found is reported as the column count, here 4. An exact match wins outright, so "name"
  // gives 1 although "Name" differs only in case; "NAME" matches both by case alone and gives 4
  // with the flag set.
  std::vector<lspx::Column> columns(4);
  columns[0].name = "Name";
  columns[1].name = "name";
  columns[2].name = "City";
  columns[3].name = "Grüße";
  struct Case {
    const char* name;
    size_t found;
    bool ambiguous;
  } cases[] = {
      {"Name", 0, false},   {"name", 1, false},    {"NAME", 4, true},
      {"city", 2, false},   {"CITY", 2, false},    {"Grüße", 3, false},
      {"GRüSSE", 4, false}, {"country", 4, false}, {"", 4, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts as the opposite of the expected answer, so a call that leaves the flag unwritten
    // fails.
    bool ambiguous = !c.ambiguous;
    EXPECT_EQ(lspx::FindColumnNamed(columns, c.name, &ambiguous), c.found);
    EXPECT_EQ(ambiguous, c.ambiguous);
  }
}

TEST(ChooseColumns, TheHeadersColumnsOrEveryWritableOne) {
  std::vector<lspx::Column> columns(4);
  columns[0].name = "id";
  columns[1].name = "Name";
  columns[2].name = "name";
  columns[3].name = "total";
  std::vector<bool> writable = {true, true, true, false};
  struct Case {
    std::vector<std::string> names;
    // Table indexes in the header's order: "name" matches column 2 exactly, "ID" finds column 0
    // but for case, "Name" is column 1, giving 2, 0, 1.
    std::vector<size_t> chosen;
    const char* message;
  } cases[] = {
      {{}, {0, 1, 2}, nullptr},
      {{"name", "ID", "Name"}, {2, 0, 1}, nullptr},
      {{"NAME"},
       {},
       "the header names \"NAME\", which matches more than one column of table t but "
       "for case; name the column exactly as the table does."},
      {{"id", "total"},
       {},
       "the header names \"total\", which is not a column of table t that can be "
       "written."},
      {{"colour"},
       {},
       "the header names \"colour\", which is not a column of table t that can be "
       "written."},
      {{"id", "name", "Id"},
       {},
       "the header's fields 1 and 3 both name column \"Id\"; each column may be named "
       "once."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message != nullptr ? c.message : "chosen");
    std::vector<size_t> chosen;
    lspx::Status status = lspx::ChooseColumns(columns, writable, c.names, "t", &chosen);
    // A null message marks a case that succeeds; after a failure, the contents of chosen are not
    // checked.
    if (c.message == nullptr) {
      ASSERT_TRUE(status.ok()) << status.message();
      EXPECT_EQ(chosen, c.chosen);
    } else {
      ASSERT_FALSE(status.ok());
      EXPECT_EQ(status.kind(), lspx::FailureKind::kPcFile);
      EXPECT_EQ(status.message(), c.message);
    }
  }
}

}  // namespace
