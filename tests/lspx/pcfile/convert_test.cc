/*
 * Pins down how one field of a file becomes a value for its column, and when it is rounded, cut or
 * refused. ColumnOf builds the column, ConvertField appends any text or bytes to an arena and
 * fills a Value that refers to them by offset and length, and Show turns the pair back into a
 * string to compare. The outcome is empty, a warning, which still delivers a value, or an error,
 * which leaves NULL. The last test runs a short and a full calendar reader over the same texts and
 * expects them to agree.
 */
#include "engine/pcfile/convert.h"

#include <gtest/gtest.h>

#include <cstring>

#include "engine/core/outcome.h"

namespace {

using lspx::Value;

// The type comes from ParseDeclaredType, so the cases depend on that parsing too. Only the
// declared text, the type and the NOT NULL flag are set; a test that needs numeric_text sets it
// afterwards.
lspx::Column ColumnOf(const char* declared, bool not_null = false) {
  lspx::Column column;
  column.declared = declared;
  column.type = lspx::ParseDeclaredType(declared);
  column.not_null = not_null;
  return column;
}

// The value as text, for comparing: "null", "i:42", "r:0.5", "t:abc", "b:00FF".
std::string Show(const Value& value, const std::string& arena) {
  switch (value.kind) {
    case Value::kNull:
      return "null";
    case Value::kInteger:
      return "i:" + std::to_string(value.integer);
    // Seventeen significant digits tell any two doubles apart, so the expected strings show the
    // stored double and not the decimal that was typed: 9999999999.99 appears as
    // 9999999999.9899998.
    case Value::kReal: {
      char text[64];
      std::snprintf(text, sizeof text, "r:%.17g", value.real);
      return text;
    }
    case Value::kBlob: {
      std::string hex = "b:";
      for (char byte : arena.substr(value.offset, value.length)) {
        char digits[3];
        // Where char is signed, a byte such as 0xFF would widen to a negative int and print as
        // FFFFFFFF; the cast keeps it to two digits, which fill the buffer together with the
        // terminator.
        std::snprintf(digits, sizeof digits, "%02X", static_cast<unsigned char>(byte));
        hex += digits;
      }
      return hex;
    }
    default:
      return "t:" + arena.substr(value.offset, value.length);
  }
}

// not_null comes last with a default, so just the rows about missing data have to name it.
struct Case {
  const char* declared;
  const char* field;     // null for NULL
  lspx::DataCheck kind;  // the data error, or {} for none
  const char* value;     // as Show gives it, when the value goes in
  bool not_null = false;
};

TEST(ConvertField, ChecksEachValueAgainstItsColumn) {
  // The limit of 15 digits also applies after rounding to the scale. In DECIMAL(18,2),
  // 9999999999999.99 has 15 digits and is stored, 99999999999999.99 has 16 and is refused, yet
  // 99999999999999.995 rounds to 100000000000000.00, which is whole and goes in as an integer. For
  // a column without a type, a number must already have the form it would be written in: 2.0
  // becomes a real, while 1.50 and 007 stay text.
  const Case cases[] = {
      // Whole numbers and their ranges.
      {"INTEGER", "42", {}, "i:42"},
      {"INTEGER", " -7 ", {}, "i:-7"},
      {"INTEGER", "+2147483647", {}, "i:2147483647"},
      {"INTEGER", "2147483648", lspx::DataErrorKind::kErrorRounding, nullptr},
      {"SMALLINT", "-32769", lspx::DataErrorKind::kErrorRounding, nullptr},
      {"BIGINT", "-9223372036854775808", {}, "i:-9223372036854775808"},
      {"BIGINT", "9223372036854775808", lspx::DataErrorKind::kErrorRounding, nullptr},
      {"INTEGER", "12.00", {}, "i:12"},
      {"INTEGER", "12.5", lspx::DataErrorKind::kWarningRounding, "i:13"},
      {"INTEGER", "-12.5", lspx::DataErrorKind::kWarningRounding, "i:-13"},
      {"INTEGER", "12,5", lspx::DataErrorKind::kErrorUntranslatable, nullptr},
      {"INTEGER", "1e3", lspx::DataErrorKind::kErrorUntranslatable, nullptr},
      {"INTEGER", "", lspx::DataErrorKind::kErrorUntranslatable, nullptr},
      {"INTEGER", nullptr, {}, "null"},
      // The common forms are read on a short way: where it ends, the long one decides.
      {"INTEGER", "5.", {}, "i:5"},
      {"INTEGER", "-", lspx::DataErrorKind::kErrorUntranslatable, nullptr},
      {"INTEGER", ".", lspx::DataErrorKind::kErrorUntranslatable, nullptr},
      {"INTEGER", "1.2.3", lspx::DataErrorKind::kErrorUntranslatable, nullptr},
      {"INTEGER", "1-2", lspx::DataErrorKind::kErrorUntranslatable, nullptr},
      {"BIGINT", "123456789012345", {}, "i:123456789012345"},
      {"BIGINT", "1234567890123456", {}, "i:1234567890123456"},
      {"BIGINT", "-000000000000000000000000042", {}, "i:-42"},
      {"BIGINT", "123456789012345678901234567890", lspx::DataErrorKind::kErrorRounding,
       nullptr},
      {"NUMERIC(20,2)", "+.5", {}, "r:0.5"},
      {"NUMERIC(20,2)", "1234567890123.45", {}, "r:1234567890123.45"},
      {"NUMERIC(20,3)", "12345678901234.567", lspx::DataErrorKind::kErrorRounding,
       nullptr},
      {"INTEGER", nullptr, lspx::DataErrorKind::kErrorMissingData, nullptr, true},
      // Decimals: the scale rounds, the precision bounds.
      {"NUMERIC(12,2)", "725842.50", {}, "r:725842.5"},
      {"NUMERIC(12,2)", "725842.5", {}, "r:725842.5"},
      {"NUMERIC(12,2)", "0.005", lspx::DataErrorKind::kWarningRounding, "r:0.01"},
      {"NUMERIC(12,2)", "-0.004", lspx::DataErrorKind::kWarningRounding, "i:0"},
      {"NUMERIC(12,2)", "12.00", {}, "i:12"},
      {"NUMERIC(12,2)", "9999999999.995", lspx::DataErrorKind::kErrorRounding, nullptr},
      {"NUMERIC(12,2)", "9999999999.99", {}, "r:9999999999.9899998"},
      {"NUMERIC(4,2)", "100", lspx::DataErrorKind::kErrorRounding, nullptr},
      {"NUMERIC(4,2)", ".5", {}, "r:0.5"},
      {"NUMERIC(4,2)", "abc", lspx::DataErrorKind::kErrorUntranslatable, nullptr},
      // Decimals the system holds exactly: whole in 64 bits, or at most 15 significant
      // digits as a double; others are left out, never changed.
      {"NUMERIC(30,3)", "12345678901234567890.123", lspx::DataErrorKind::kErrorRounding,
       nullptr},
      {"DECIMAL(18,2)", "9999999999999999.99", lspx::DataErrorKind::kErrorRounding,
       nullptr},
      {"DECIMAL(18,2)", "9999999999999.99", {}, "r:9999999999999.9902"},
      {"DECIMAL(18,2)", "9999999999999.994", lspx::DataErrorKind::kWarningRounding,
       "r:9999999999999.9902"},
      {"DECIMAL(18,2)", "99999999999999.995", lspx::DataErrorKind::kWarningRounding,
       "i:100000000000000"},
      {"DECIMAL(18,2)", "99999999999999.99", lspx::DataErrorKind::kErrorRounding,
       nullptr},
      {"DECIMAL(18,2)", "9999999999999999.00", {}, "i:9999999999999999"},
      {"NUMERIC(30,3)", "150000000000000000000.000", {}, "r:1.5e+20"},
      {"NUMERIC(30,2)", "1234567890123456789.25", lspx::DataErrorKind::kErrorRounding,
       nullptr},
      {"NUMERIC(25,0)", "-9223372036854775808", {}, "i:-9223372036854775808"},
      {"NUMERIC(25,0)", "9223372036854775808", lspx::DataErrorKind::kErrorRounding,
       nullptr},
      {"NUMERIC", "17", {}, "i:17"},
      {"NUMERIC", "12.000", {}, "i:12"},
      {"NUMERIC", "1.125", {}, "r:1.125"},
      {"NUMERIC", "0.000000000000000001", {}, "r:1.0000000000000001e-18"},
      {"DECIMAL", "9223372036854775807", {}, "i:9223372036854775807"},
      {"DECIMAL", "12345678901234567.5", lspx::DataErrorKind::kErrorRounding, nullptr},
      // Reals.
      {"REAL", "1.5e3", {}, "r:1500"},
      {"REAL", "nan", lspx::DataErrorKind::kErrorUntranslatable, nullptr},
      {"REAL", "inf", {}, "r:inf"},
      {"REAL", " -inf ", {}, "r:-inf"},
      {"REAL", "+INF", {}, "r:inf"},
      {"REAL", "-0", {}, "r:-0"},
      {"REAL", "1e999", lspx::DataErrorKind::kErrorUntranslatable,
       nullptr},  // out of range, not inf
      {"REAL", "x", lspx::DataErrorKind::kErrorUntranslatable, nullptr},
      // Text: only blanks may be cut.
      {"VARCHAR(5)", "abcde", {}, "t:abcde"},
      {"VARCHAR(5)", "  abc  ", lspx::DataErrorKind::kWarningTruncation, "t:  abc"},
      {"VARCHAR(5)", "abc     ", lspx::DataErrorKind::kWarningTruncation, "t:abc  "},
      {"VARCHAR(5)", "abcdef", lspx::DataErrorKind::kErrorTruncation, nullptr},
      {"VARCHAR(5)", "J\xC3\xBCrgn", {}, "t:J\xC3\xBCrgn"},  // five characters, six bytes
      {"VARCHAR(5)", "", {}, "t:"},
      {"TEXT", "anything at all", {}, "t:anything at all"},
      {"VARCHAR(5)", nullptr, lspx::DataErrorKind::kErrorMissingData, nullptr, true},
      // Dates and timestamps.
      {"DATE", "2024-02-29", {}, "t:2024-02-29"},
      {"DATE", "2023-02-29", lspx::DataErrorKind::kErrorUntranslatable, nullptr},
      {"DATE", "2024-2-9", lspx::DataErrorKind::kErrorUntranslatable, nullptr},
      {"TIMESTAMP", "2024-03-05 07:08:09", {}, "t:2024-03-05 07:08:09"},
      {"TIMESTAMP", "2024-03-05T07:08:09.123", {}, "t:2024-03-05T07:08:09.123"},
      {"TIMESTAMP", "2024-03-05 24:00:00", lspx::DataErrorKind::kErrorUntranslatable,
       nullptr},
      // A server's special values are not SQLite's: its dates are text in one form.
      {"DATE", "infinity", lspx::DataErrorKind::kErrorUntranslatable, nullptr},
      {"DATE", "0044-03-15 BC", lspx::DataErrorKind::kErrorUntranslatable, nullptr},
      {"DATE", "10000-01-01", lspx::DataErrorKind::kErrorUntranslatable, nullptr},
      {"NUMERIC", "NaN", lspx::DataErrorKind::kErrorUntranslatable, nullptr},
      // BLOB: hex digits, either case, an even count.
      {"BLOB", "00ff", {}, "b:00FF"},
      {"BLOB", "DeadBeef", {}, "b:DEADBEEF"},
      {"BLOB", "", {}, "b:"},
      {"BLOB", nullptr, {}, "null"},
      {"BLOB", "abc", lspx::DataErrorKind::kErrorUntranslatable, nullptr},
      {"BLOB", "0g", lspx::DataErrorKind::kErrorUntranslatable, nullptr},
      {"BLOB", " 00", lspx::DataErrorKind::kErrorUntranslatable, nullptr},
      {"BLOB", "0x00", lspx::DataErrorKind::kErrorUntranslatable, nullptr},
      // No declared type: numbers in the form downloads write them, else text.
      {"", "42", {}, "i:42"},
      {"", "-9223372036854775808", {}, "i:-9223372036854775808"},
      {"", "9223372036854775808", {}, "t:9223372036854775808"},
      {"", "007", {}, "t:007"},
      {"", "+7", {}, "t:+7"},
      {"", "-0", {}, "t:-0"},
      {"", "0", {}, "i:0"},
      {"", "2.0", {}, "r:2"},
      {"", "-0.0", {}, "r:-0"},
      {"", "0.1", {}, "r:0.10000000000000001"},
      {"", "1e+300", {}, "r:1.0000000000000001e+300"},
      {"", "-inf", {}, "r:-inf"},
      {"", "1.50", {}, "t:1.50"},
      {"", "1e300", {}, "t:1e300"},
      {"", "nan", {}, "t:nan"},
      {"", "", {}, "t:"},
      {"", " kept ", {}, "t: kept "},
  };
  for (const Case& c : cases) {
    // A null field is spelled out, since building a std::string from a null pointer is undefined.
    std::string label = std::string(c.declared) + " <- " + (c.field ? c.field : "(null)");
    // The two bytes already there make a wrong offset visible: "abcde" must be found at offset 2,
    // not 0.
    std::string arena = "xx";  // text goes after what is there
    Value value;
    // strlen must not be called on a NULL field, so that gets length 0. Only the pointer then
    // tells it from empty text, which INTEGER refuses while it accepts NULL.
    lspx::DataCheck kind =
        lspx::ConvertField(ColumnOf(c.declared, c.not_null), c.field,
                           c.field ? std::strlen(c.field) : 0, &arena, &value);
    EXPECT_EQ(kind, c.kind) << label;
    if (c.value != nullptr) {
      EXPECT_EQ(Show(value, arena), c.value) << label;
    }
    // kind is empty after a plain success, so it is tested before it is dereferenced. Warnings
    // stay out of this branch because their value does go in: "  abc  " in VARCHAR(5) adds "  abc"
    // to the arena.
    if (kind && !lspx::IsWarning(*kind)) {
      // An error leaves a NULL and the arena as it was.
      EXPECT_EQ(Show(value, arena), "null") << label;
      EXPECT_EQ(arena, "xx") << label;
    }
  }
}

// The largest 32-bit real is about 3.4e38, so 1e39 overflows it though a double holds it. That
// counts as a rounding error, unlike 1e999 in the test above, which is past a double's range too
// and is untranslatable.
TEST(ConvertField, ARealPastA32BitRealIsARoundingErrorThatLeavesNull) {
  lspx::Column column;
  column.type.kind = lspx::ColumnKind::kReal;
  // Set directly and without a declared text, so the result rests on this flag and not on how a
  // type name is parsed.
  column.type.single = true;
  std::string arena = "xx";
  Value value;
  EXPECT_EQ(lspx::ConvertField(column, "1e39", 4, &arena, &value),
            lspx::DataErrorKind::kErrorRounding);
  EXPECT_EQ(Show(value, arena), "null");
  EXPECT_EQ(arena, "xx");
}

// SQLite gives a column declared STRING numeric affinity: text that reads as a number is stored as
// that number. So text goes in if SQLite sees no number in it, as in abc, 1e or 0x10, or if it is
// already in the form the number would be written in, as 2.5 is. Anything else is refused: the tab
// and the CR around 5, for example, would be lost.
TEST(ConvertField, NumericAffinityTakesOnlyWhatItKeepsAsItIs) {
  // The system would keep these as another value: "007" as 7, "2.0" as 2.
  const struct {
    const char* field;
    lspx::DataCheck kind;
    const char* value;
  } cases[] = {
      {"abc", {}, "t:abc"},
      {"1e", {}, "t:1e"},
      {"0x10", {}, "t:0x10"},
      {"42", {}, "i:42"},
      {"2.5", {}, "r:2.5"},
      {"inf", {}, "r:inf"},
      {"1e+300", {}, "r:1.0000000000000001e+300"},
      {"007", lspx::DataErrorKind::kErrorUntranslatable, "null"},
      {"\t5\r", lspx::DataErrorKind::kErrorUntranslatable, "null"},
      {"-.5e-3", lspx::DataErrorKind::kErrorUntranslatable, "null"},
      {"2.0", lspx::DataErrorKind::kErrorUntranslatable, "null"},
      {"-0.0", lspx::DataErrorKind::kErrorUntranslatable, "null"},
  };
  lspx::Column column = ColumnOf("STRING");
  column.numeric_text = true;
  for (const auto& c : cases) {
    std::string arena;
    Value value;
    EXPECT_EQ(lspx::ConvertField(column, c.field, std::strlen(c.field), &arena, &value),
              c.kind)
        << c.field;
    EXPECT_EQ(Show(value, arena), c.value) << c.field;
  }
}

}  // namespace

// ReadCalendarText reads the plain forms at a glance: it must take and refuse
// exactly what the full reading does, and fill in the same parts.
TEST(ReadCalendarText, DecidesAsTheFullReadingDoes) {
  // The texts sit at the edges of the plain forms. 1900 is no leap year and 2000 is, so February
  // 29 exists in only one of them. Length alone cannot settle the form: "12024-01-01 0:00:00" and
  // "2024-01-01  12:30:4" have 19 characters, just as "2024-01-01 00:00:00" has, but their digits
  // and separators stand in other places.
  const char* const kTexts[] = {"2024-02-29",
                                "2023-02-29",
                                "1900-02-29",
                                "2000-02-29",
                                "2000-02-30",
                                "0000-01-01",
                                "0001-01-01",
                                "9999-12-31",
                                "10000-01-01",
                                "2024-00-10",
                                "2024-13-01",
                                "2024-04-31",
                                "2024-04-00",
                                "2024-1-01",
                                "2024-01-1a",
                                "2024/01/01",
                                " 2024-01-01",
                                "2024-01-01 ",
                                "",
                                "infinity",
                                "-infinity",
                                "0044-03-15 BC",
                                "2024-01-01 00:00:00",
                                "2024-01-01T23:59:59",
                                "2024-01-01 24:00:00",
                                "2024-01-01 23:60:00",
                                "2024-01-01 23:59:60",
                                "2024-01-01 12:30",
                                "2024-01-01 12:30:45.5",
                                "2024-01-01 12:30:45.123456",
                                "2024-01-01 12:30:45+02",
                                "2024-01-01 12:30:45Z",
                                "2024-01-01 12:30:4x",
                                "2024-01-01t12:30:45",
                                "2024-01-01  12:30:4",
                                "2023-02-29 10:00:00",
                                "0000-01-01 00:00:00",
                                "2024-01-01 -1:00:00",
                                "2024-01-01_12:30:45",
                                "2024-01-01 12-30-45",
                                "12024-01-01 0:00:00",
                                "2024-02-29 12:00:00 BC"};
  for (const char* text : kTexts) {
    // Each text is read as a date and as a timestamp, so a form that suits one is also tried where
    // it may be refused.
    for (bool timestamp : {false, true}) {
      for (bool specials : {false, true}) {
        SCOPED_TRACE(std::string(text) + (timestamp ? " timestamp" : " date") +
                     (specials ? " specials" : ""));
        // Declared anew on each pass, so parts filled in from an earlier text cannot hide a
        // difference.
        lspx::CalendarText quick, full;
        bool read = lspx::ReadCalendarText(text, timestamp, specials, &quick);
        // No expected answers are written down: the full reading is the reference. A disagreement
        // ends the test, since the parts cannot be compared when only one reader took the text.
        ASSERT_EQ(read, lspx::ReadCalendarTextInFull(text, timestamp, specials, &full));
        // Where both refuse, whatever they left in the parts is not compared.
        if (!read) continue;
        EXPECT_EQ(quick.infinite, full.infinite);
        EXPECT_EQ(quick.year, full.year);
        EXPECT_EQ(quick.month, full.month);
        EXPECT_EQ(quick.day, full.day);
        EXPECT_EQ(quick.hour, full.hour);
        EXPECT_EQ(quick.minute, full.minute);
        EXPECT_EQ(quick.second, full.second);
        EXPECT_EQ(quick.fraction, full.fraction);
      }
    }
  }
}
