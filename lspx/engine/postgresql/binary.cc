#include "engine/postgresql/binary.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <iterator>

#include "engine/postgresql/types.h"

namespace lspx {

namespace {

// The server counts dates from 2000-01-01 and timestamps in microseconds from it.
constexpr int64_t kEpochDaysFrom1970 = 10957;
constexpr int64_t kMicrosecondsPerDay = 86400LL * 1000000;

// A row is written through a pointer into room made for it beforehand, not byte
// by byte through the string: one field after another, for every row uploaded.
// Each byte is shifted out on its own and the whole stored at once, a form that
// compilers turn into one byte swap and one store.
template <typename T>
char* PutBig(T value, char* out) {
  using U = std::make_unsigned_t<T>;
  U bits = static_cast<U>(value);
  unsigned char bytes[sizeof(T)];
  for (size_t i = 0; i < sizeof(T); ++i) {
    bytes[i] = static_cast<unsigned char>(bits >> (8 * (sizeof(T) - 1 - i)));
  }
  std::memcpy(out, bytes, sizeof(T));
  return out + sizeof(T);
}

char* PutField(const char* bytes, size_t length, char* out) {
  out = PutBig(static_cast<int32_t>(length), out);
  if (length > 0) std::memcpy(out, bytes, length);
  return out + length;
}

// A field of a fixed-size value: its length, then its bytes.
template <typename T>
char* PutSized(T value, char* out) {
  return PutBig(value, PutBig(static_cast<int32_t>(sizeof(T)), out));
}

// The most bytes a value's field takes: its length and at most 12 bytes of a fixed
// size, or its text's bytes, or a numeric's head (12 bytes) and its groups of four
// digits (at most 2 bytes for every 2 digits and 2 more for each end's partial group).
size_t MostFieldBytes(const Value& value) {
  return 16 +
         (value.kind == Value::kText || value.kind == Value::kBlob ? value.length : 0);
}

// Days from 1970-01-01 to a day of the proleptic Gregorian calendar.
int64_t DaysFromCivil(int64_t year, int month, int day) {
  year -= month <= 2 ? 1 : 0;
  int64_t era = (year >= 0 ? year : year - 399) / 400;
  int64_t of_era = year - era * 400;
  int64_t of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  int64_t of_cycle = of_era * 365 + of_era / 4 - of_era / 100 + of_year;
  return era * 146097 + of_cycle - 719468;
}

// The plain YYYY-MM-DD of a real day from 0001 to 9999, as the checks give nearly
// every date, in the server's days from 2000-01-01; false for any other text,
// which the calendar's own reading takes.
bool ReadPlainDay(std::string_view text, int64_t* days) {
  static const int kMonthDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (text.size() < 10 || text[4] != '-' || text[7] != '-') return false;
  // Each digit's value, checked all at once.
  auto digit = [&text](size_t at) {
    return static_cast<unsigned>(static_cast<unsigned char>(text[at])) - unsigned{'0'};
  };
  unsigned y0 = digit(0), y1 = digit(1), y2 = digit(2), y3 = digit(3);
  unsigned m0 = digit(5), m1 = digit(6), d0 = digit(8), d1 = digit(9);
  if ((y0 > 9) | (y1 > 9) | (y2 > 9) | (y3 > 9) | (m0 > 9) | (m1 > 9) | (d0 > 9) |
      (d1 > 9)) {
    return false;
  }
  int year = static_cast<int>(y0 * 1000 + y1 * 100 + y2 * 10 + y3);
  int month = static_cast<int>(m0 * 10 + m1);
  int day = static_cast<int>(d0 * 10 + d1);
  if (year == 0 || month < 1 || month > 12 || day < 1 || day > kMonthDays[month - 1])
    return false;
  bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
  if (month == 2 && day == 29 && !leap) return false;
  *days = DaysFromCivil(year, month, day) - kEpochDaysFrom1970;
  return true;
}

// The server's day number of a date the checks took; infinity and -infinity are
// the ends of its range.
bool ReadDate(std::string_view text, int32_t* days) {
  int64_t plain;
  if (text.size() == 10 && ReadPlainDay(text, &plain)) {
    *days = static_cast<int32_t>(plain);
    return true;
  }
  CalendarText calendar;
  if (!ReadCalendarText(text, false, true, &calendar)) return false;
  if (calendar.infinite != 0) {
    *days = calendar.infinite > 0 ? INT32_MAX : INT32_MIN;
    return true;
  }
  *days = static_cast<int32_t>(
      DaysFromCivil(calendar.year, calendar.month, calendar.day) - kEpochDaysFrom1970);
  return true;
}

bool ReadTimestamp(std::string_view text, int64_t* microseconds) {
  CalendarText calendar;
  if (!ReadCalendarText(text, true, true, &calendar)) return false;
  if (calendar.infinite != 0) {
    *microseconds = calendar.infinite > 0 ? INT64_MAX : INT64_MIN;
    return true;
  }
  int64_t days =
      DaysFromCivil(calendar.year, calendar.month, calendar.day) - kEpochDaysFrom1970;
  int64_t seconds = calendar.hour * 3600 + calendar.minute * 60 + calendar.second;
  int64_t fraction = 0;
  if (!calendar.fraction.empty()) {
    // As the server reads a fraction: a double, rounded to microseconds.
    std::string digits("0.");
    digits.append(calendar.fraction);
    double value = 0;
    auto [end, error] =
        std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc() || end != digits.data() + digits.size()) return false;
    fraction = static_cast<int64_t>(std::rint(value * 1000000));
  }
  *microseconds = days * kMicrosecondsPerDay + seconds * 1000000 + fraction;
  return true;
}

// A numeric field's length and head: its count of base-10000 digits, the weight
// of the first, the sign, and the digits after the point that it shows.
char* PutNumericHead(size_t count, int16_t weight, uint16_t sign, uint16_t scale,
                     char* out) {
  out = PutBig(static_cast<int32_t>(8 + 2 * count), out);
  out = PutBig(static_cast<uint16_t>(count), out);
  out = PutBig(weight, out);
  out = PutBig(sign, out);
  return PutBig(scale, out);
}

// The decimal digits `whole` and `fraction` in groups of four, aligned on the
// point, into `groups` (room for every group); *whole_groups of them stand before
// it, of *count in all. False when a character is no digit.
bool GroupsOfFour(std::string_view whole, std::string_view fraction, int16_t* groups,
                  size_t* count, size_t* whole_groups) {
  int16_t* group = groups;
  // The first group of the whole part holds what is left over from fours.
  size_t length = whole.size() % 4 == 0 ? 4 : whole.size() % 4;
  for (size_t at = 0; at < whole.size(); at += length, length = 4) {
    int value = 0;
    for (size_t i = at; i < at + length; ++i) {
      unsigned digit = static_cast<unsigned char>(whole[i]) - unsigned{'0'};
      if (digit > 9) return false;
      value = value * 10 + static_cast<int>(digit);
    }
    *group++ = static_cast<int16_t>(value);
  }
  *whole_groups = static_cast<size_t>(group - groups);
  // The last group of the fraction is filled up with zeros.
  for (size_t at = 0; at < fraction.size(); at += 4) {
    int value = 0;
    for (size_t i = at; i < at + 4; ++i) {
      unsigned digit = 0;
      if (i < fraction.size()) {
        digit = static_cast<unsigned char>(fraction[i]) - unsigned{'0'};
        if (digit > 9) return false;
      }
      value = value * 10 + static_cast<int>(digit);
    }
    *group++ = static_cast<int16_t>(value);
  }
  *count = static_cast<size_t>(group - groups);
  return true;
}

// A numeric in base 10000: the head, then the digits from the first that is not
// zero to the last. Null when it has more digits than the server keeps.
char* PutNumeric(std::string_view text, char* out) {
  // The checks store NaN, Infinity and -Infinity so; each is a sign of its own.
  uint16_t special = text == "NaN"         ? 0xC000
                     : text == "Infinity"  ? 0xD000
                     : text == "-Infinity" ? 0xF000
                                           : 0;
  if (special != 0) return PutNumericHead(0, 0, special, 0, out);
  bool negative = !text.empty() && text[0] == '-';
  if (negative) text.remove_prefix(1);
  size_t point = text.find('.');
  std::string_view whole = text.substr(0, point);
  std::string_view fraction =
      point == std::string_view::npos ? std::string_view() : text.substr(point + 1);
  if (fraction.size() > 0x3FFF) return nullptr;
  // Most numerics have a few groups: those stay on the stack.
  int16_t few[32];
  std::vector<int16_t> many;
  int16_t* groups = few;
  size_t most = (whole.size() + 3) / 4 + (fraction.size() + 3) / 4;
  if (most > std::size(few)) {
    many.resize(most);
    groups = many.data();
  }
  size_t whole_groups = 0;
  size_t first = 0, last = 0;
  if (!GroupsOfFour(whole, fraction, groups, &last, &whole_groups)) return nullptr;
  while (first < last && groups[first] == 0) ++first;
  while (last > first && groups[last - 1] == 0) --last;
  int64_t weight = static_cast<int64_t>(whole_groups) - 1 - static_cast<int64_t>(first);
  if (first == last) weight = 0;
  if (weight > INT16_MAX || weight < INT16_MIN) return nullptr;
  size_t count = last - first;
  out = PutNumericHead(count, static_cast<int16_t>(weight),
                       static_cast<uint16_t>(negative && count > 0 ? 0x4000 : 0),
                       static_cast<uint16_t>(fraction.size()), out);
  for (size_t i = first; i < last; ++i) out = PutBig(groups[i], out);
  return out;
}

// Each of these puts a value of one kind in the wire form of its column at `out`
// and returns where it ended; null, having put nothing that counts, when the
// column takes no value of that kind.

char* PutInteger(int64_t integer, PgWire wire, char* out) {
  // The checks kept the integer within the column's range.
  switch (wire) {
    case PgWire::kInt2:
      return PutSized(static_cast<int16_t>(integer), out);
    case PgWire::kInt4:
      return PutSized(static_cast<int32_t>(integer), out);
    case PgWire::kInt8:
      return PutSized(integer, out);
    case PgWire::kBoolean:
      return PutSized(static_cast<uint8_t>(integer != 0 ? 1 : 0), out);
    default:
      return nullptr;
  }
}

char* PutReal(double real, PgWire wire, char* out) {
  if (wire == PgWire::kFloat4) {
    // The checks kept a value that a 32-bit real holds exactly.
    uint32_t bits;
    float single = static_cast<float>(real);
    std::memcpy(&bits, &single, sizeof bits);
    return PutSized(bits, out);
  }
  if (wire != PgWire::kFloat8) return nullptr;
  uint64_t bits;
  std::memcpy(&bits, &real, sizeof bits);
  return PutSized(bits, out);
}

// Text, or the text form the checks gave a numeric, a date or a timestamp.
char* PutText(std::string_view text, PgWire wire, char* out) {
  switch (wire) {
    case PgWire::kText:
      return PutField(text.data(), text.size(), out);
    case PgWire::kNumeric:
      return PutNumeric(text, out);
    case PgWire::kDate: {
      int32_t days;
      if (!ReadDate(text, &days)) return nullptr;
      return PutSized(days, out);
    }
    case PgWire::kTimestamp: {
      int64_t microseconds;
      if (!ReadTimestamp(text, &microseconds)) return nullptr;
      return PutSized(microseconds, out);
    }
    default:
      return nullptr;
  }
}

char* PutValue(const Value& value, std::string_view arena, PgWire wire, char* out) {
  switch (value.kind) {
    case Value::kNull:
      return PutBig(int32_t{-1}, out);
    case Value::kInteger:
      return PutInteger(value.integer, wire, out);
    case Value::kReal:
      return PutReal(value.real, wire, out);
    case Value::kText:
      return PutText(arena.substr(value.offset, value.length), wire, out);
    case Value::kBlob: {
      if (wire != PgWire::kBytes) return nullptr;
      std::string_view bytes = arena.substr(value.offset, value.length);
      return PutField(bytes.data(), bytes.size(), out);
    }
  }
  return nullptr;
}

}  // namespace

bool PgWireOf(uint32_t type_oid, PgWire* wire) {
  switch (type_oid) {
    case kInt2Oid:
      *wire = PgWire::kInt2;
      return true;
    case kInt4Oid:
      *wire = PgWire::kInt4;
      return true;
    case kInt8Oid:
      *wire = PgWire::kInt8;
      return true;
    case kFloat4Oid:
      *wire = PgWire::kFloat4;
      return true;
    case kFloat8Oid:
      *wire = PgWire::kFloat8;
      return true;
    case kBoolOid:
      *wire = PgWire::kBoolean;
      return true;
    case kByteaOid:
      *wire = PgWire::kBytes;
      return true;
    case kTextOid:
    case kBpcharOid:
    case kVarcharOid:
      *wire = PgWire::kText;
      return true;
    case kNumericOid:
      *wire = PgWire::kNumeric;
      return true;
    case kDateOid:
      *wire = PgWire::kDate;
      return true;
    case kTimestampOid:
      *wire = PgWire::kTimestamp;
      return true;
    default:
      return false;
  }
}

void AppendBinaryCopyHeader(std::string* out) {
  char flags[8];
  out->append("PGCOPY\n\377\r\n\0", 11);
  // No flags, no header extension.
  out->append(flags,
              static_cast<size_t>(PutBig(int32_t{0}, PutBig(int32_t{0}, flags)) - flags));
}

void AppendBinaryCopyTrailer(std::string* out) {
  char end[2];
  out->append(end, static_cast<size_t>(PutBig(int16_t{-1}, end) - end));
}

bool AppendBinaryCopyRow(const Value* values, const PgWire* wires, size_t count,
                         std::string_view arena, std::string* out, size_t* column) {
  size_t start = out->size();
  size_t most = 2;
  for (size_t i = 0; i < count; ++i) most += MostFieldBytes(values[i]);
  out->resize(start + most);
  char* at = PutBig(static_cast<int16_t>(count), out->data() + start);
  for (size_t i = 0; i < count; ++i) {
    at = PutValue(values[i], arena, wires[i], at);
    if (at == nullptr) {
      out->resize(start);
      *column = i;
      return false;
    }
  }
  out->resize(static_cast<size_t>(at - out->data()));
  return true;
}

}  // namespace lspx
