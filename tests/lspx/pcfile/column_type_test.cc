#include "engine/pcfile/column_type.h"

#include <gtest/gtest.h>

namespace {

using lspx::ColumnKind;

TEST(ParseDeclaredType, TakesTheSqlMeaning) {
  struct Case {
    const char* declared;
    ColumnKind kind;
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
    if (c.kind == ColumnKind::kInteger) {
      EXPECT_EQ(type.min, c.min) << c.declared;
      EXPECT_EQ(type.max, c.max) << c.declared;
    }
  }
}

}  // namespace
