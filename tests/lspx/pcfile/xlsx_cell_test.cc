/*
 * Checks, mostly by tables of inputs and expected results, how the values a worksheet stores
 * become positions, dates and text. DateShape links two of the functions: DateShapeOf picks it
 * from a number format, and DateSerialText takes it with a serial and a date system. References
 * and serials that mean nothing are refused with false, while malformed escapes stay in the text.
 */
#include "engine/pcfile/xlsx_cell.h"

#include <gtest/gtest.h>

namespace {

using lspx::DateShape;

// Letters of either case count in base 26 without a zero: XFD is 24*676 + 6*26 + 4 = 16384, the
// last column, so XFE is refused. The long run of Zs must be refused too, though its column would
// overflow an int.
TEST(ReadCellReference, TakesTheSheetsReferencesWithinItsBounds) {
  struct Case {
    const char* reference;
    bool read;
    int column;
    int64_t row;
  } cases[] = {
      {"A1", true, 1, 1},        {"C7", true, 3, 7},
      {"AA10", true, 27, 10},    {"XFD1048576", true, 16384, 1048576},
      {"xfd3", true, 16384, 3},  {"XFE1", false, 0, 0},
      {"A1048577", false, 0, 0}, {"A0", false, 0, 0},
      {"A", false, 0, 0},        {"7", false, 0, 0},
      {"", false, 0, 0},         {"B2C", false, 0, 0},
      {"A-1", false, 0, 0},      {"ZZZZZZZZZZZZZZ1", false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reference);
    int column = 0;
    int64_t row = 0;
    ASSERT_EQ(lspx::ReadCellReference(c.reference, &column, &row), c.read);
    if (!c.read) continue;
    EXPECT_EQ(column, c.column);
    EXPECT_EQ(row, c.row);
  }
}

// Tried on both sides of each change in length: ZZ is 26*26 + 26 = 702, so 703 starts AAA.
TEST(ColumnLetters, NamesColumnsAsTheSheetDoes) {
  EXPECT_EQ(lspx::ColumnLetters(1), "A");
  EXPECT_EQ(lspx::ColumnLetters(26), "Z");
  EXPECT_EQ(lspx::ColumnLetters(27), "AA");
  EXPECT_EQ(lspx::ColumnLetters(702), "ZZ");
  EXPECT_EQ(lspx::ColumnLetters(703), "AAA");
  EXPECT_EQ(lspx::ColumnLetters(16384), "XFD");
}

// An empty code leaves the choice to the id; otherwise the code wins. Letters that are quoted,
// follow a backslash or underscore, or stand in brackets such as [Red] do not count, but [h] does.
// An m depends on its neighbours: "mmm yyyy" is a date, "mm:ss" a time.
TEST(DateShapeOf, BuiltInIdsAndTheLettersOfCustomFormats) {
  struct Case {
    int id;
    const char* code;
    DateShape shape;
  } cases[] = {
      {0, "", DateShape::kNone},
      {2, "", DateShape::kNone},
      {14, "", DateShape::kDate},
      {17, "", DateShape::kDate},
      {20, "", DateShape::kTime},
      {22, "", DateShape::kDateTime},
      {46, "", DateShape::kTime},
      {49, "", DateShape::kNone},  // text: @
      {164, "yyyy-mm-dd", DateShape::kDate},
      {164, "dd/mm/yy;@", DateShape::kDate},
      {164, "mmm yyyy", DateShape::kDate},
      {164, "yyyy-mm-dd hh:mm:ss.000", DateShape::kDateTime},
      {164, "h:mm AM/PM", DateShape::kTime},
      {164, "mm:ss", DateShape::kTime},
      {164, "[h]:mm:ss", DateShape::kTime},
      {164, "[$-409]mmmm d, yyyy", DateShape::kDate},
      {164, "[Red]0.00", DateShape::kNone},
      {164, "0.00\" days\"", DateShape::kNone},
      {164, "#,##0 \\m", DateShape::kNone},
      {164, "0_m", DateShape::kNone},
      {164, "General", DateShape::kNone},
      {164, "0.00E+00", DateShape::kNone},
      {164, "\"y\" 0 \"d\"", DateShape::kNone},
      {14, "0.00", DateShape::kNone},  // a workbook's own code for a built-in id
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.id) + " " + c.code);
    EXPECT_EQ(lspx::DateShapeOf(c.id, c.code), c.shape);
  }
}

// The 1904 system counts from 0 and runs 1462 behind the other, so 43894 there and 45356 here are
// the same day.
TEST(DateSerialText, BothDateSystemsTheShapesAndTheCalendarsEnds) {
  struct Case {
    double serial;
    bool date1904;
    // The least that is written, not a limit: as kTime, 0.75 gives a bare time, but 1.75 keeps its
    // day.
    DateShape shape;
    const char* text;  // null: no date
  } cases[] = {
      {45356, false, DateShape::kDate, "2024-03-05"},
      {45356, false, DateShape::kDateTime, "2024-03-05 00:00:00"},
      {45356.5, false, DateShape::kDate, "2024-03-05 12:00:00"},  // time kept
      {45356.52084490741, false, DateShape::kDateTime, "2024-03-05 12:30:01"},
      {45356.000011574074, false, DateShape::kDateTime, "2024-03-05 00:00:01"},
      {1.5 + 0.25 / 86400, false, DateShape::kDateTime, "1900-01-01 12:00:00.25"},
      {1.5 + 1e-6 / 86400, false, DateShape::kDateTime, "1900-01-01 12:00:00.000001"},
      {2 - 0x1p-50, false, DateShape::kDate, "1900-01-02"},  // rounds up to the day
      {0.75, false, DateShape::kTime, "18:00:00"},
      {1.75, false, DateShape::kTime, "1900-01-01 18:00:00"},
      {1, false, DateShape::kDate, "1900-01-01"},
      {59, false, DateShape::kDate, "1900-02-28"},
      {60, false, DateShape::kDate, nullptr},  // Excel's 29 February 1900
      {61, false, DateShape::kDate, "1900-03-01"},
      {2958465, false, DateShape::kDate, "9999-12-31"},
      {2958465.5, false, DateShape::kDateTime, "9999-12-31 12:00:00"},
      {2958466, false, DateShape::kDate, nullptr},
      {-1, false, DateShape::kDate, nullptr},
      {0, true, DateShape::kDate, "1904-01-01"},
      {43894, true, DateShape::kDate, "2024-03-05"},
      {2957003, true, DateShape::kDate, "9999-12-31"},
      {2957004, true, DateShape::kDate, nullptr},
  };
  for (const Case& c : cases) {
    // to_string keeps six decimals, so 2 - 0x1p-50 is traced as 2.000000.
    SCOPED_TRACE(std::to_string(c.serial) + (c.date1904 ? " 1904" : " 1900"));
    std::string text = "unchanged";
    ASSERT_EQ(lspx::DateSerialText(c.serial, c.date1904, c.shape, &text),
              c.text != nullptr);
    // A std::string must not be compared with a null pointer.
    if (c.text != nullptr) {
      EXPECT_EQ(text, c.text);
    }
  }
}

// Decoding is a single pass from the left: in "_x005F_x000D_" the first escape yields an
// underscore, which does not join "x000D_" to form another escape.
TEST(DecodeEscapes, ControlCharactersAndTheEscapedUnderscore) {
  struct Case {
    const char* text;
    const char* decoded;
  } cases[] = {
      {"plain", "plain"},
      {"a_x000D_\nb", "a\r\nb"},
      {"_x0009__x0001_", "\t\x01"},
      {"_x005F_x000D_", "_x000D_"},  // how a writer keeps the text "_x000D_"
      {"_x00e9_", "\xC3\xA9"},
      {"_x20AC_", "\xE2\x82\xAC"},
      {"_xD800_", "_xD800_"},  // no character
      {"_x00G1_ _x12_ _x0041", "_x00G1_ _x12_ _x0041"},
      {"__x0041_", "_A"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string text = c.text;
    lspx::DecodeEscapes(&text);
    EXPECT_EQ(text, c.decoded);
  }
}

}  // namespace
