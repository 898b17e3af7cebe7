/*
 * Compares, byte for byte in hex, what the engine writes for PostgreSQL's binary COPY format: the
 * stream header, rows of fields and the trailer. Small helpers build the values to send; text and
 * blob values hold just an offset and a length into an arena string, so each must be written with
 * the arena it was stored in. Most tables go through a helper that writes a row of one column and
 * returns its field, so an expected string starts with the field's length. The later tests cover
 * whole rows, refused values and the type OIDs that have a binary form.
 */
#include "engine/postgresql/binary.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using lspx::PgWire;
using lspx::Value;

// The loop variable has to be unsigned: a signed char holding 0xff would shift to a negative index
// into the digits. As it is, 0xfe gives 15 and 14, so "fe".
std::string Hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

Value Integer(int64_t n) {
  Value value;
  value.kind = Value::kInteger;
  value.integer = n;
  return value;
}

Value Real(double real) {
  Value value;
  value.kind = Value::kReal;
  value.real = real;
  return value;
}

// A text or blob value at the end of `arena`.
Value Stored(Value::Kind kind, const std::string& bytes, std::string* arena) {
  Value value;
  value.kind = kind;
  // The offset is the arena's size before the bytes are added, so it must be taken first. Being an
  // offset and not a pointer, it stays right when a later value makes the arena grow and move.
  value.offset = arena->size();
  value.length = bytes.size();
  *arena += bytes;
  return value;
}

// One field as it goes on the wire: its length and bytes, in hex, without the
// row's field count.
std::string Field(const Value& value, PgWire wire, const std::string& arena) {
  std::string out;
  size_t column = 99;
  EXPECT_TRUE(lspx::AppendBinaryCopyRow(&value, &wire, 1, arena, &out, &column));
  // A row opens with a 16-bit field count, here 1. It is checked and then dropped, so the tables
  // need not repeat it.
  EXPECT_EQ(Hex(out.substr(0, 2)), "0001");
  return Hex(out.substr(2));
}

TEST(PgBinary, NumbersAndFlagsAreBigEndian) {
  // Stays empty, since numbers, flags and NULLs carry nothing outside the value itself.
  std::string arena;
  // Each expected string is a 32-bit length and then that many bytes. Integers are two's
  // complement, so -2 in two bytes is fffe, and -0.0 keeps its sign bit. NULL is the length -1
  // with no bytes after it, whatever the column's type.
  struct Case {
    Value value;
    PgWire wire;
    std::string hex;
  } cases[] = {
      {Integer(-2), PgWire::kInt2,
       "00000002"
       "fffe"},
      {Integer(-32768), PgWire::kInt2,
       "00000002"
       "8000"},
      {Integer(2147483647), PgWire::kInt4,
       "00000004"
       "7fffffff"},
      {Integer(INT64_MIN), PgWire::kInt8,
       "00000008"
       "8000000000000000"},
      {Integer(1), PgWire::kBoolean,
       "00000001"
       "01"},
      {Integer(0), PgWire::kBoolean,
       "00000001"
       "00"},
      {Real(0.1), PgWire::kFloat8,
       "00000008"
       "3fb999999999999a"},
      {Real(-0.0), PgWire::kFloat8,
       "00000008"
       "8000000000000000"},
      // The checks give a 32-bit real's value as a double: the same number.
      {Real(static_cast<float>(0.1)), PgWire::kFloat4,
       "00000004"
       "3dcccccd"},
      {Value(), PgWire::kText, "ffffffff"},  // NULL
      {Value(), PgWire::kNumeric, "ffffffff"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Field(c.value, c.wire, arena), c.hex) << c.hex;
  }
}

TEST(PgBinary, TextAndBytesGoAsTheyAre) {
  std::string arena;
  Value empty = Stored(Value::kText, "", &arena);
  // The tab and the backslash would be escaped in COPY's text format; here they go raw, as 09 and
  // 5c.
  Value text = Stored(Value::kText, "a\tb\\", &arena);
  // The length is given because the literal starts with a zero byte, which would otherwise end the
  // string at once.
  Value blob = Stored(Value::kBlob, std::string("\0\xff", 2), &arena);
  Value no_bytes = Stored(Value::kBlob, "", &arena);
  // An empty text has length 0, which keeps it apart from NULL's ffffffff.
  EXPECT_EQ(Field(empty, PgWire::kText, arena), "00000000");
  EXPECT_EQ(Field(text, PgWire::kText, arena),
            "00000004"
            "6109625c");
  EXPECT_EQ(Field(blob, PgWire::kBytes, arena),
            "00000002"
            "00ff");
  EXPECT_EQ(Field(no_bytes, PgWire::kBytes, arena), "00000000");
}

TEST(PgBinary, NumericsInGroupsOfFourDigits) {
  // Length, digit count, weight of the first group, sign, digits shown after
  // the point, then the groups; zeros at either end are not sent.
  struct Case {
    // For "12345678.9" the groups are 1234, 5678 and 9000 (04d2, 162e, 2328), and the first has
    // weight 1 because it counts ten-thousands. The length is 8 bytes of header and 2 for each
    // group, so 14 or 0e. A fraction is padded on the right to a whole group, so "-0.5" sends 5000
    // (1388) with weight -1 (ffff). The 1 with 200 zeros sits 50 groups up, hence weight 0032.
    std::string text, hex;
  } cases[] = {
      {"0",
       "00000008"
       "0000"
       "0000"
       "0000"
       "0000"},
      {"0.00",
       "00000008"
       "0000"
       "0000"
       "0000"
       "0002"},
      {"1.50",
       "0000000c"
       "0002"
       "0000"
       "0000"
       "0002"
       "0001"
       "1388"},
      {"-0.5",
       "0000000a"
       "0001"
       "ffff"
       "4000"
       "0001"
       "1388"},
      {"10000",
       "0000000a"
       "0001"
       "0001"
       "0000"
       "0000"
       "0001"},
      {"0.0001",
       "0000000a"
       "0001"
       "ffff"
       "0000"
       "0004"
       "0001"},
      {"0.00000001",
       "0000000a"
       "0001"
       "fffe"
       "0000"
       "0008"
       "0001"},
      {"12345678.9",
       "0000000e"
       "0003"
       "0001"
       "0000"
       "0001"
       "04d2"
       "162e"
       "2328"},
      {"007",
       "0000000a"
       "0001"
       "0000"
       "0000"
       "0000"
       "0007"},
      // More groups than most numerics have, before the point and after it.
      {"1" + std::string(200, '0'),
       "0000000a"
       "0001"
       "0032"
       "0000"
       "0000"
       "0001"},
      {"-0." + std::string(199, '0') + "1",
       "0000000a"
       "0001"
       "ffce"
       "4000"
       "00c8"
       "0001"},
      // The specials are signs of their own, without digits.
      {"NaN",
       "00000008"
       "0000"
       "0000"
       "c000"
       "0000"},
      {"Infinity",
       "00000008"
       "0000"
       "0000"
       "d000"
       "0000"},
      {"-Infinity",
       "00000008"
       "0000"
       "0000"
       "f000"
       "0000"},
  };
  for (const Case& c : cases) {
    std::string arena;
    Value value = Stored(Value::kText, c.text, &arena);
    EXPECT_EQ(Field(value, PgWire::kNumeric, arena), c.hex) << c.text;
  }
}

TEST(PgBinary, DatesAndTimestampsCountFrom2000) {
  // Dates are days and timestamps microseconds, both signed. From 2000-01-01 to 2024-03-05 there
  // are 24 years of 365 days, 6 leap days and 64 days of 2024: 8830, or 227e. 1900 had no leap
  // day, so 1900-03-01 is 59 days into a century of 36524, giving -36465. Rounding may carry
  // through every field: 23:59:59.9999996 on the last day of 1999 becomes 0.
  struct Case {
    std::string text;
    PgWire wire;
    std::string hex;
  } cases[] = {
      {"2000-01-01", PgWire::kDate,
       "00000004"
       "00000000"},
      {"1999-12-31", PgWire::kDate,
       "00000004"
       "ffffffff"},
      {"2024-03-05", PgWire::kDate,
       "00000004"
       "0000227e"},
      {"0001-01-01", PgWire::kDate,
       "00000004"
       "fff4dbf9"},  // -730119
      {"9999-12-31", PgWire::kDate,
       "00000004"
       "002c95d3"},  // 2921939
      // Leap days of the years that have them, by 4, 100 and 400.
      {"2024-02-29", PgWire::kDate,
       "00000004"
       "00002279"},
      {"2000-02-29", PgWire::kDate,
       "00000004"
       "0000003b"},
      {"1600-02-29", PgWire::kDate,
       "00000004"
       "fffdc58a"},
      {"1900-03-01", PgWire::kDate,
       "00000004"
       "ffff718f"},
      {"2000-01-01 00:00", PgWire::kTimestamp,
       "00000008"
       "0000000000000000"},
      // 762937689000000 microseconds
      {"2024-03-05 07:08:09", PgWire::kTimestamp,
       "00000008"
       "0002b5e345f04840"},
      {"2024-03-05T07:08:09", PgWire::kTimestamp,
       "00000008"
       "0002b5e345f04840"},
      {"2000-01-01 00:00:00.125", PgWire::kTimestamp,
       "00000008"
       "000000000001e848"},
      // Past microseconds, rounded as the server rounds its text: half to even.
      {"2000-01-01 00:00:00.0000005", PgWire::kTimestamp,
       "00000008"
       "0000000000000000"},
      {"2000-01-01 00:00:00.0000015", PgWire::kTimestamp,
       "00000008"
       "0000000000000002"},
      {"1999-12-31 23:59:59.9999996", PgWire::kTimestamp,
       "00000008"
       "0000000000000000"},
      // The ends of the server's range, and the years before 1 and after 9999.
      {"infinity", PgWire::kDate,
       "00000004"
       "7fffffff"},
      {"-infinity", PgWire::kDate,
       "00000004"
       "80000000"},
      {"infinity", PgWire::kTimestamp,
       "00000008"
       "7fffffffffffffff"},
      {"-infinity", PgWire::kTimestamp,
       "00000008"
       "8000000000000000"},
      {"0001-12-31 BC", PgWire::kDate,
       "00000004"
       "fff4dbf8"},  // -730120, the day before 0001-01-01
      {"4714-11-24 BC", PgWire::kDate,
       "00000004"
       "ffda97a7"},  // -2451545, the server's first day
      {"10000-01-01", PgWire::kDate,
       "00000004"
       "002c95d4"},  // 2921940, the day after 9999-12-31
      {"0001-12-31 23:59:59 BC", PgWire::kTimestamp,
       "00000008"
       "ff1fe2ffc58d1dc0"},  // one second before 0001-01-01
  };
  for (const Case& c : cases) {
    std::string arena;
    Value value = Stored(Value::kText, c.text, &arena);
    EXPECT_EQ(Field(value, c.wire, arena), c.hex) << c.text;
  }
}

TEST(PgBinary, ARowCountsItsFieldsAndRefusesWhatItCannotWrite) {
  std::string arena;
  Value values[] = {Integer(7), Stored(Value::kText, "x", &arena), Value()};
  PgWire wires[] = {PgWire::kInt4, PgWire::kText, PgWire::kDate};
  // Text already in the buffer shows that a row is appended; the check below skips these six
  // bytes.
  std::string out = "before";
  size_t column = 99;
  ASSERT_TRUE(lspx::AppendBinaryCopyRow(values, wires, 3, arena, &out, &column));
  EXPECT_EQ(Hex(out.substr(6)),
            "0003"
            "00000004"
            "00000007"
            "00000001"
            "78"
            "ffffffff");

  // A value of another kind than the column's, or a numeric past the server's
  // digits, leaves the row unwritten and names its column.
  std::string huge = "1" + std::string(140000, '0');
  // The numerics pass the server's two separate limits: huge has 140001 digits before the point,
  // where 131072 are allowed, and the other has 20000 after it, where 16383 are. The first two
  // cases show that a mismatched kind is refused and not converted.
  struct Case {
    Value value;
    PgWire wire;
  } refused[] = {
      {Integer(1), PgWire::kText},
      {Real(1.5), PgWire::kInt8},
      {Stored(Value::kText, huge, &arena), PgWire::kNumeric},
      {Stored(Value::kText, "0." + std::string(20000, '1'), &arena), PgWire::kNumeric},
  };
  for (const Case& c : refused) {
    // The refused value comes second, after a field that can be written, so an unchanged buffer
    // proves that neither the field count nor the first field is left behind.
    Value row[] = {Integer(1), c.value};
    PgWire row_wires[] = {PgWire::kInt4, c.wire};
    out = "before";
    // Set to an index the row does not have, so the 1 expected below must come from the call.
    // Columns count from 0.
    column = 99;
    EXPECT_FALSE(lspx::AppendBinaryCopyRow(row, row_wires, 2, arena, &out, &column));
    EXPECT_EQ(out, "before");
    EXPECT_EQ(column, 1u);
  }
}

TEST(PgBinary, OnlyTheTypesTheEngineChecksHaveAWireForm) {
  PgWire wire;
  for (uint32_t oid :
       {16u, 17u, 20u, 21u, 23u, 25u, 700u, 701u, 1042u, 1043u, 1082u, 1114u, 1700u}) {
    EXPECT_TRUE(lspx::PgWireOf(oid, &wire)) << oid;
  }
  // uuid, jsonb, timestamptz, a domain or enum's own OID: the server reads the text.
  for (uint32_t oid : {2950u, 3802u, 1184u, 16384u}) {
    EXPECT_FALSE(lspx::PgWireOf(oid, &wire)) << oid;
  }
}

TEST(PgBinary, TheStreamStartsWithTheSignatureAndEndsWithMinusOne) {
  std::string out;
  lspx::AppendBinaryCopyHeader(&out);
  // The eleven bytes of the signature, "PGCOPY", a line feed, ff, a carriage return, a line feed
  // and a zero, then 32 bits of flags and a 32-bit length of header extension, both zero.
  EXPECT_EQ(Hex(out),
            "5047434f50590aff0d0a00"
            "00000000"
            "00000000");
  out.clear();
  lspx::AppendBinaryCopyTrailer(&out);
  // The trailer is a 16-bit -1 where a row would have its field count, so a reader can tell it
  // from another row.
  EXPECT_EQ(Hex(out), "ffff");
}

}  // namespace
