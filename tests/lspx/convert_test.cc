/*
 * Runs ConvertField over a table of declared types and field texts, and checks the returned data
 * error together with the converted value. ColumnOf turns a declared type into a column, and Show
 * turns the resulting Value into a short tagged text, so that a row can state what it expects as
 * literals. Text and blob values live in an arena outside the Value, which holds their offset and
 * length, so Show needs both.
 */
#include "engine/convert.h"

#include <cstring>

#include <gtest/gtest.h>

#include "engine/outcome.h"

namespace {

using lspx::Value;

// An empty declared type is allowed: it gives a column without a type, where the form of the field
// decides between integer, real and text.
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
    case Value::kNull: return "null";
    case Value::kInteger: return "i:" + std::to_string(value.integer);
    case Value::kReal: {
      char text[64];
      // Seventeen significant digits tell any two different finite doubles apart, so a row states
      // the double that is stored and not its short form: 9999999999.99 shows as
      // 9999999999.9899998.
      std::snprintf(text, sizeof text, "r:%.17g", value.real);
      return text;
    }
    case Value::kBlob: {
      std::string hex = "b:";
      for (char byte : arena.substr(value.offset, value.length)) {
        // Two hex digits and the terminating zero.
        char digits[3];
        // The cast matters where char is signed: the byte DE would widen to FFFFFFDE, and the two
        // characters kept would be FF.
        std::snprintf(digits, sizeof digits, "%02X", static_cast<unsigned char>(byte));
        hex += digits;
      }
      return hex;
    }
    // Text ends up here. Its tag keeps the text 42 (t:42) apart from the integer 42 (i:42).
    default: return "t:" + arena.substr(value.offset, value.length);
  }
}

struct Case {
  const char* declared;
  const char* field;  // null for NULL
  // A warning still comes with a converted value; the rows with an error have a null value,
  // because nothing goes in.
  int kind;           // the data error, or 0
  const char* value;  // as Show gives it, when the value goes in
  // The default lets a row stop after four entries; the rows about missing data set it to true.
  bool not_null = false;
};

TEST(ConvertField, ChecksEachValueAgainstItsColumn) {
  // Rounding comes before the range check, and halves go away from zero: 12.5 gives 13 and -12.5
  // gives -13. In NUMERIC(12,2), 9999999999.995 rounds to 10000000000.00, which has 13 digits, so
  // it is refused. In DECIMAL(18,2), 99999999999999.995 rounds to the whole number 100000000000000
  // and is kept as an integer, while 99999999999999.99 is refused for its 16 significant digits.
  // Without a declared type, a field becomes a number if writing that number gives the same text
  // again: 2.0 does, but 1.50 and 007 stay text.
  const Case cases[] = {
      // Whole numbers and their ranges.
      {"INTEGER", "42", 0, "i:42"},
      {"INTEGER", " -7 ", 0, "i:-7"},
      {"INTEGER", "+2147483647", 0, "i:2147483647"},
      {"INTEGER", "2147483648", lspdtErrorRounding, nullptr},
      {"SMALLINT", "-32769", lspdtErrorRounding, nullptr},
      {"BIGINT", "-9223372036854775808", 0, "i:-9223372036854775808"},
      {"BIGINT", "9223372036854775808", lspdtErrorRounding, nullptr},
      {"INTEGER", "12.00", 0, "i:12"},
      {"INTEGER", "12.5", lspdtWarningRounding, "i:13"},
      {"INTEGER", "-12.5", lspdtWarningRounding, "i:-13"},
      {"INTEGER", "12,5", lspdtErrorUntranslatableField, nullptr},
      {"INTEGER", "1e3", lspdtErrorUntranslatableField, nullptr},
      {"INTEGER", "", lspdtErrorUntranslatableField, nullptr},
      {"INTEGER", nullptr, 0, "null"},
      {"INTEGER", nullptr, lspdtErrorMissingData, nullptr, true},
      // Decimals: the scale rounds, the precision bounds.
      {"NUMERIC(12,2)", "725842.50", 0, "r:725842.5"},
      {"NUMERIC(12,2)", "725842.5", 0, "r:725842.5"},
      {"NUMERIC(12,2)", "0.005", lspdtWarningRounding, "r:0.01"},
      {"NUMERIC(12,2)", "-0.004", lspdtWarningRounding, "i:0"},
      {"NUMERIC(12,2)", "12.00", 0, "i:12"},
      {"NUMERIC(12,2)", "9999999999.995", lspdtErrorRounding, nullptr},
      {"NUMERIC(12,2)", "9999999999.99", 0, "r:9999999999.9899998"},
      {"NUMERIC(4,2)", "100", lspdtErrorRounding, nullptr},
      {"NUMERIC(4,2)", ".5", 0, "r:0.5"},
      {"NUMERIC(4,2)", "abc", lspdtErrorUntranslatableField, nullptr},
      // Decimals the system holds exactly: whole in 64 bits, or at most 15 significant
      // digits as a double; others are left out, never changed.
      {"NUMERIC(30,3)", "12345678901234567890.123", lspdtErrorRounding, nullptr},
      {"DECIMAL(18,2)", "9999999999999999.99", lspdtErrorRounding, nullptr},
      {"DECIMAL(18,2)", "9999999999999.99", 0, "r:9999999999999.9902"},
      {"DECIMAL(18,2)", "9999999999999.994", lspdtWarningRounding, "r:9999999999999.9902"},
      {"DECIMAL(18,2)", "99999999999999.995", lspdtWarningRounding, "i:100000000000000"},
      {"DECIMAL(18,2)", "99999999999999.99", lspdtErrorRounding, nullptr},
      {"DECIMAL(18,2)", "9999999999999999.00", 0, "i:9999999999999999"},
      {"NUMERIC(30,3)", "150000000000000000000.000", 0, "r:1.5e+20"},
      {"NUMERIC(30,2)", "1234567890123456789.25", lspdtErrorRounding, nullptr},
      {"NUMERIC(25,0)", "-9223372036854775808", 0, "i:-9223372036854775808"},
      {"NUMERIC(25,0)", "9223372036854775808", lspdtErrorRounding, nullptr},
      {"NUMERIC", "17", 0, "i:17"},
      {"NUMERIC", "12.000", 0, "i:12"},
      {"NUMERIC", "1.125", 0, "r:1.125"},
      {"NUMERIC", "0.000000000000000001", 0, "r:1.0000000000000001e-18"},
      {"DECIMAL", "9223372036854775807", 0, "i:9223372036854775807"},
      {"DECIMAL", "12345678901234567.5", lspdtErrorRounding, nullptr},
      // Reals.
      {"REAL", "1.5e3", 0, "r:1500"},
      {"REAL", "nan", lspdtErrorUntranslatableField, nullptr},
      {"REAL", "inf", 0, "r:inf"},
      {"REAL", " -inf ", 0, "r:-inf"},
      {"REAL", "+INF", 0, "r:inf"},
      {"REAL", "-0", 0, "r:-0"},
      {"REAL", "1e999", lspdtErrorUntranslatableField, nullptr},  // out of range, not inf
      {"REAL", "x", lspdtErrorUntranslatableField, nullptr},
      // Text: only blanks may be cut.
      {"VARCHAR(5)", "abcde", 0, "t:abcde"},
      {"VARCHAR(5)", "  abc  ", lspdtWarningTruncation, "t:  abc"},
      {"VARCHAR(5)", "abc     ", lspdtWarningTruncation, "t:abc  "},
      {"VARCHAR(5)", "abcdef", lspdtErrorTruncation, nullptr},
      {"VARCHAR(5)", "J\xC3\xBCrgn", 0, "t:J\xC3\xBCrgn"},  // five characters, six bytes
      {"VARCHAR(5)", "", 0, "t:"},
      {"TEXT", "anything at all", 0, "t:anything at all"},
      {"VARCHAR(5)", nullptr, lspdtErrorMissingData, nullptr, true},
      // Dates and timestamps.
      {"DATE", "2024-02-29", 0, "t:2024-02-29"},
      {"DATE", "2023-02-29", lspdtErrorUntranslatableField, nullptr},
      {"DATE", "2024-2-9", lspdtErrorUntranslatableField, nullptr},
      {"TIMESTAMP", "2024-03-05 07:08:09", 0, "t:2024-03-05 07:08:09"},
      {"TIMESTAMP", "2024-03-05T07:08:09.123", 0, "t:2024-03-05T07:08:09.123"},
      {"TIMESTAMP", "2024-03-05 24:00:00", lspdtErrorUntranslatableField, nullptr},
      // BLOB: hex digits, either case, an even count.
      {"BLOB", "00ff", 0, "b:00FF"},
      {"BLOB", "DeadBeef", 0, "b:DEADBEEF"},
      {"BLOB", "", 0, "b:"},
      {"BLOB", nullptr, 0, "null"},
      {"BLOB", "abc", lspdtErrorUntranslatableField, nullptr},
      {"BLOB", "0g", lspdtErrorUntranslatableField, nullptr},
      {"BLOB", " 00", lspdtErrorUntranslatableField, nullptr},
      {"BLOB", "0x00", lspdtErrorUntranslatableField, nullptr},
      // No declared type: numbers in the form downloads write them, else text.
      {"", "42", 0, "i:42"},
      {"", "-9223372036854775808", 0, "i:-9223372036854775808"},
      {"", "9223372036854775808", 0, "t:9223372036854775808"},
      {"", "007", 0, "t:007"},
      {"", "+7", 0, "t:+7"},
      {"", "-0", 0, "t:-0"},
      {"", "0", 0, "i:0"},
      {"", "2.0", 0, "r:2"},
      {"", "-0.0", 0, "r:-0"},
      {"", "0.1", 0, "r:0.10000000000000001"},
      {"", "1e+300", 0, "r:1.0000000000000001e+300"},
      {"", "-inf", 0, "r:-inf"},
      {"", "1.50", 0, "t:1.50"},
      {"", "1e300", 0, "t:1e300"},
      {"", "nan", 0, "t:nan"},
      {"", "", 0, "t:"},
      {"", " kept ", 0, "t: kept "},
  };
  for (const Case& c : cases) {
    std::string label = std::string(c.declared) + " <- " + (c.field ? c.field : "(null)");
    // With two bytes already there, a conversion that overwrote the arena or gave an offset
    // counted from its own text would show the wrong characters.
    std::string arena = "xx";  // text goes after what is there
    Value value;
    // NULL and the empty field both have length 0, so the null pointer is what tells them apart:
    // in an INTEGER column NULL goes in as null, while an empty field is untranslatable.
    int kind = lspx::ConvertField(ColumnOf(c.declared, c.not_null), c.field,
                                  c.field ? std::strlen(c.field) : 0, &arena, &value);
    EXPECT_EQ(kind, c.kind) << label;
    // After an error the Value is not looked at, so the table makes no promise about what it then
    // holds.
    if (c.value != nullptr) {
      EXPECT_EQ(Show(value, arena), c.value) << label;
    }
  }
}

}  // namespace
