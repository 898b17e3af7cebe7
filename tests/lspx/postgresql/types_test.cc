/*
 * Checks the translation between PostgreSQL's types and texts and the engine's own columns and
 * values. Type oids and modifiers become column types, and COPY text is escaped, unescaped and
 * split into fields. Server cells are read into typed values, and fields of a PC file are
 * converted to what an upload sends. The last test joins several of these steps: it takes its
 * column type from PgColumnType, converts a field with ConvertField and writes the value with
 * AppendCopyValue.
 */
#include "engine/postgresql/types.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "engine/pcfile/convert.h"

namespace {

// A modifier carries an offset of 4, and -1 means that none was given. For numeric the precision
// sits above bit 16 and the scale below it, so (12 << 16) + 2 + 4 reads as 12 digits with 2
// decimals. The scale is an 11-bit signed number: 0x7fe is 2046, and 2046 - 2048 = -2. A negative
// scale comes out as 0, 0, the same as numeric without limits.
TEST(PgColumnType, TypeModifiersGiveLengthsAndDigits) {
  struct Case {
    uint32_t oid;
    int32_t modifier;
    lspx::ColumnKind kind;
    int length, precision, scale;
  } cases[] = {
      {1043, 12 + 4, lspx::ColumnKind::kText, 12, 0, 0},  // varchar(12)
      {1042, 4 + 4, lspx::ColumnKind::kText, 4, 0, 0},    // char(4)
      {25, -1, lspx::ColumnKind::kText, 0, 0, 0},         // text
      {1700, (12 << 16) + 2 + 4, lspx::ColumnKind::kDecimal, 0, 12, 2},
      {1700, -1, lspx::ColumnKind::kDecimal, 0, 0, 0},                     // numeric: any
      {1700, (5 << 16) + 0x7fe + 4, lspx::ColumnKind::kDecimal, 0, 0, 0},  // scale -2
      {16, -1, lspx::ColumnKind::kBoolean, 0, 0, 0},
      {17, -1, lspx::ColumnKind::kBlob, 0, 0, 0},
      {2950, -1, lspx::ColumnKind::kText, 0, 0, 0},  // uuid: the server checks
  };
  for (const Case& c : cases) {
    lspx::ColumnType type = lspx::PgColumnType(c.oid, c.modifier);
    EXPECT_EQ(type.kind, c.kind) << c.oid;
    EXPECT_EQ(type.length, c.length) << c.oid;
    EXPECT_EQ(type.precision, c.precision) << c.oid;
    EXPECT_EQ(type.scale, c.scale) << c.oid;
  }
  // Integer columns carry their range, here that of a two-byte integer, and a flag sets single
  // precision (700) apart from double (701).
  EXPECT_EQ(lspx::PgColumnType(21, -1).max, 32767);
  EXPECT_TRUE(lspx::PgColumnType(700, -1).single);
  EXPECT_FALSE(lspx::PgColumnType(701, -1).single);
}

// Octal and hex escapes name bytes: \101 is 65, the letter A, \x42 is B, and \7 is the byte 7. A
// doubled backslash is taken first, so \\x00ff becomes \x00ff and is not read as a hex escape. A
// lone backslash at the end stays as it is.
TEST(CopyText, EscapesGoBothWays) {
  struct Case {
    std::string escaped, plain;
  } cases[] = {
      {"a\\tb\\nc\\rd", "a\tb\nc\rd"}, {"back\\\\slash", "back\\slash"},
      {"\\b\\f\\v", "\b\f\v"},         {"\\101\\x42\\7", "AB\7"},
      {"\\\\x00ff", "\\x00ff"},        {"ends in \\", "ends in \\"},
  };
  for (const Case& c : cases) {
    std::string text = c.escaped;
    // Decoding happens in place and returns the new length, so the string must be cut to it or old
    // bytes would stay at the end.
    text.resize(lspx::UnescapeCopyText(text.data(), text.size()));
    EXPECT_EQ(text, c.plain) << c.escaped;
  }
  // What an upload sends reads back as it was.
  std::string arena = "tab\there\\ and\r\nbreak";
  // The value itself holds no text, just a kind and a length; the bytes lie in arena, which
  // therefore has to be passed along when the value is written.
  lspx::Value value;
  value.kind = lspx::Value::kText;
  value.length = arena.size();
  std::string out;
  lspx::AppendCopyValue(value, arena, lspx::PgCell::kText, &out);
  EXPECT_EQ(out, "tab\\there\\\\ and\\r\\nbreak");
  out.resize(lspx::UnescapeCopyText(out.data(), out.size()));
  EXPECT_EQ(out, arena);
}

TEST(CopyText, ARowSplitsIntoItsFields) {
  struct Case {
    std::string row;
    size_t count;
    std::vector<std::string> fields;  // "NULL" for \N
  } cases[] = {
      {"1\tname\t2.50\n", 3, {"1", "name", "2.50"}},
      {"\\\\N\t\\N\t\n", 3, {"\\N", "NULL", ""}},  // an escaped backslash and N
      {"a\\tb\tc\\\\\td\n", 3, {"a\tb", "c\\", "d"}},
      {"x\ty\tz\n", 2, {"x", "y\tz"}},  // the last takes the rest, tabs too
      {"only\n", 3, {"only", "", ""}},  // fewer than asked: empty
      {"\t\n", 2, {"", ""}},
      {"N\tplain\t\\N\n", 3, {"N", "plain", "NULL"}},  // an escape in the last only
      {"no line feed", 1, {"no line feed"}},
  };
  for (const Case& c : cases) {
    std::string row = c.row;
    std::vector<std::string> fields;
    lspx::SplitCopyRow(
        row.data(), row.size(), c.count, [&](size_t i, const char* text, size_t length) {
          // Fields must arrive in order with no gaps: the index has to equal the number gathered
          // so far.
          EXPECT_EQ(i, fields.size());
          // A null pointer stands for NULL and has to be tested first, since a std::string cannot
          // be built from one. An empty field has a pointer and a length of 0.
          fields.push_back(text == nullptr ? "NULL" : std::string(text, length));
        });
    EXPECT_EQ(fields, c.fields) << c.row;
  }
}

// The cell decides how a value is written: the same integer 1 would be a digit in an integer cell
// but is "t" in a boolean one. A value left at its defaults is NULL. The backslash of a blob's \x
// prefix is doubled because COPY unescapes it once, and an empty blob keeps the prefix, which sets
// it apart from NULL and from empty text.
TEST(CopyText, ValuesOfEachKind) {
  std::string arena = "\x01\xff";
  struct Case {
    lspx::Value value;
    lspx::PgCell cell;
    const char* text;
  } cases[] = {
      {lspx::Value{}, lspx::PgCell::kText, "\\N"},
      {lspx::Value{lspx::Value::kInteger, -7, 0, 0, 0}, lspx::PgCell::kInteger, "-7"},
      {lspx::Value{lspx::Value::kInteger, 1, 0, 0, 0}, lspx::PgCell::kBoolean, "t"},
      {lspx::Value{lspx::Value::kInteger, 0, 0, 0, 0}, lspx::PgCell::kBoolean, "f"},
      {lspx::Value{lspx::Value::kReal, 0, 0.1, 0, 0}, lspx::PgCell::kReal, "0.1"},
      {lspx::Value{lspx::Value::kBlob, 0, 0, 0, 2}, lspx::PgCell::kBytes, "\\\\x01FF"},
      {lspx::Value{lspx::Value::kBlob, 0, 0, 0, 0}, lspx::PgCell::kBytes, "\\\\x"},
  };
  for (const Case& c : cases) {
    // Starts empty for each case, because AppendCopyValue adds to what is there.
    std::string out;
    lspx::AppendCopyValue(c.value, arena, c.cell, &out);
    EXPECT_EQ(out, c.text);
  }
}

// One value is reused throughout; after each read the test looks at the member which that kind of
// cell fills. The lengths are given explicitly, such as 20 for the sign and 19 digits of the
// smallest 64-bit integer.
TEST(ReadPgCell, TheServersTextReadsAsItsType) {
  lspx::PgValue value;
  EXPECT_TRUE(
      lspx::ReadPgCell(lspx::PgCell::kInteger, "-9223372036854775808", 20, &value));
  EXPECT_EQ(value.integer, INT64_MIN);
  EXPECT_TRUE(lspx::ReadPgCell(lspx::PgCell::kReal, "-Infinity", 9, &value));
  EXPECT_TRUE(std::isinf(value.real) && value.real < 0);
  EXPECT_TRUE(lspx::ReadPgCell(lspx::PgCell::kBoolean, "t", 1, &value));
  // The server's one-letter "t" is spelled out as a word, in bytes rather than as a number.
  EXPECT_EQ(value.bytes, "true");
  EXPECT_TRUE(lspx::ReadPgCell(lspx::PgCell::kBytes, "\\x00ff", 6, &value));
  // The length 2 is needed because the first byte is zero, where a plain C string would end.
  EXPECT_EQ(value.bytes, std::string("\0\xff", 2));
  // Bytes without the \x prefix are refused, and so is an integer with anything left after its
  // digits.
  EXPECT_FALSE(lspx::ReadPgCell(lspx::PgCell::kBytes, "00ff", 4, &value));
  EXPECT_FALSE(lspx::ReadPgCell(lspx::PgCell::kInteger, "12a", 3, &value));
}

// Limits are tried on both sides. In numeric(30,10) the eleventh decimal, a 5, rounds
// ...0123456789 up to ...0123456790 with a warning, and the 20 digits before the point just fit.
// 1e39 exceeds single precision, whose largest value is about 3.4e38, so it is an error. 1 BC is a
// leap year, being year 0 when counted astronomically, so it has a 29 February and 2 BC has none.
TEST(ConvertField, ServerTypes) {
  struct Case {
    lspx::ColumnType type;
    const char* field;
    lspx::DataCheck check;
    const char* text;  // the value sent, as COPY text
  } cases[] = {
      {lspx::PgColumnType(16, -1), " Yes ", std::nullopt, "t"},
      {lspx::PgColumnType(16, -1), "OFF", std::nullopt, "f"},
      {lspx::PgColumnType(16, -1), "maybe", lspx::DataErrorKind::kErrorUntranslatable,
       ""},
      {lspx::PgColumnType(700, -1), "0.5", std::nullopt, "0.5"},
      {lspx::PgColumnType(700, -1), "0.123456789", lspx::DataErrorKind::kWarningRounding,
       "0.12345679"},
      {lspx::PgColumnType(700, -1), "1e39", lspx::DataErrorKind::kErrorRounding, ""},
      {lspx::PgColumnType(1700, (30 << 16) + 10 + 4), "12345678901234567890.01234567895",
       lspx::DataErrorKind::kWarningRounding, "12345678901234567890.0123456790"},
      {lspx::PgColumnType(1700, -1), "-0.000", std::nullopt, "0.000"},
      // The server's own special values, as it writes them and in any case.
      {lspx::PgColumnType(701, -1), "nan", std::nullopt, "nan"},
      {lspx::PgColumnType(701, -1), "NaN", std::nullopt, "nan"},
      {lspx::PgColumnType(701, -1), "-nan", std::nullopt, "nan"},
      {lspx::PgColumnType(700, -1), "NaN", std::nullopt, "nan"},
      {lspx::PgColumnType(701, -1), "-Infinity", std::nullopt, "-inf"},
      {lspx::PgColumnType(1700, -1), "NaN", std::nullopt, "NaN"},
      {lspx::PgColumnType(1700, -1), " nan ", std::nullopt, "NaN"},
      {lspx::PgColumnType(1700, -1), "Infinity", std::nullopt, "Infinity"},
      {lspx::PgColumnType(1700, -1), "-inf", std::nullopt, "-Infinity"},
      {lspx::PgColumnType(1700, -1), "infinite",
       lspx::DataErrorKind::kErrorUntranslatable, ""},
      {lspx::PgColumnType(1700, (10 << 16) + 2 + 4), "NaN", std::nullopt, "NaN"},
      {lspx::PgColumnType(1700, (10 << 16) + 2 + 4), "Infinity",
       lspx::DataErrorKind::kErrorRounding, ""},
      {lspx::PgColumnType(1082, -1), "infinity", std::nullopt, "infinity"},
      {lspx::PgColumnType(1082, -1), "-infinity", std::nullopt, "-infinity"},
      {lspx::PgColumnType(1082, -1), "0044-03-15 BC", std::nullopt, "0044-03-15 BC"},
      {lspx::PgColumnType(1082, -1), "4714-11-24 BC", std::nullopt, "4714-11-24 BC"},
      {lspx::PgColumnType(1082, -1), "4714-11-23 BC",
       lspx::DataErrorKind::kErrorUntranslatable, ""},
      {lspx::PgColumnType(1082, -1), "0001-02-29 BC", std::nullopt, "0001-02-29 BC"},
      {lspx::PgColumnType(1082, -1), "0002-02-29 BC",
       lspx::DataErrorKind::kErrorUntranslatable, ""},
      {lspx::PgColumnType(1082, -1), "0000-01-01",
       lspx::DataErrorKind::kErrorUntranslatable, ""},
      {lspx::PgColumnType(1082, -1), "10000-01-01", std::nullopt, "10000-01-01"},
      {lspx::PgColumnType(1082, -1), "5874897-12-31", std::nullopt, "5874897-12-31"},
      {lspx::PgColumnType(1082, -1), "5874898-01-01",
       lspx::DataErrorKind::kErrorUntranslatable, ""},
      {lspx::PgColumnType(1114, -1), "0044-03-15 12:00:00 BC", std::nullopt,
       "0044-03-15 12:00:00 BC"},
      {lspx::PgColumnType(1114, -1), "294276-12-31 23:59:59.999999", std::nullopt,
       "294276-12-31 23:59:59.999999"},
      {lspx::PgColumnType(1114, -1), "294277-01-01 00:00:00",
       lspx::DataErrorKind::kErrorUntranslatable, ""},
      {lspx::PgColumnType(1114, -1), "infinity", std::nullopt, "infinity"},
      {lspx::PgColumnType(1114, -1), "0044-03-15 BC 12:00",
       lspx::DataErrorKind::kErrorUntranslatable, ""},
  };
  for (const Case& c : cases) {
    lspx::Column column;
    column.type = c.type;
    std::string arena;
    lspx::Value value;
    EXPECT_EQ(lspx::ConvertField(column, c.field, std::strlen(c.field), &arena, &value),
              c.check)
        << c.field;
    // An error leaves no value to send, so its text column is unused. A warning still yields a
    // value, and the rounded result is checked below.
    if (c.check && !lspx::IsWarning(*c.check)) continue;
    std::string out;
    // Booleans need their own cell to come out as t or f; the other kinds here are written through
    // the cell of text (25).
    lspx::AppendCopyValue(
        value, arena, lspx::PgCellOf(c.type.kind == lspx::ColumnKind::kBoolean ? 16 : 25),
        &out);
    EXPECT_EQ(out, c.text) << c.field;
  }
}

}  // namespace
