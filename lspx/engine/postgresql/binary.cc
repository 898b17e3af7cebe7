#include "engine/postgresql/binary.h"

#include <charconv>
#include <cmath>
#include <cstring>

#include "engine/postgresql/types.h"

namespace lspx {

namespace {

// The server counts dates from 2000-01-01 and timestamps in microseconds from it.
constexpr int64_t kEpochDaysFrom1970 = 10957;
constexpr int64_t kMicrosecondsPerDay = 86400LL * 1000000;

template <typename T>
void AppendBig(T value, std::string* out) {
  using U = std::make_unsigned_t<T>;
  U bits = static_cast<U>(value);
  char bytes[sizeof(T)];
  for (size_t i = 0; i < sizeof(T); ++i) {
    bytes[sizeof(T) - 1 - i] = static_cast<char>(bits & 0xFF);
    bits = static_cast<U>(bits >> 8);
  }
  out->append(bytes, sizeof(T));
}

void AppendField(const char* bytes, size_t length, std::string* out) {
  AppendBig(static_cast<int32_t>(length), out);
  out->append(bytes, length);
}

// A field of a fixed-size value: its length, then its bytes.
template <typename T>
void AppendSized(T value, std::string* out) {
  AppendBig(static_cast<int32_t>(sizeof(T)), out);
  AppendBig(value, out);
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

// The server's day number of a date the checks took; infinity and -infinity are
// the ends of its range.
bool ReadDate(std::string_view text, int32_t* days) {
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
void AppendNumericHead(size_t count, int16_t weight, uint16_t sign, uint16_t scale,
                       std::string* out) {
  AppendBig(static_cast<int32_t>(8 + 2 * count), out);
  AppendBig(static_cast<uint16_t>(count), out);
  AppendBig(weight, out);
  AppendBig(sign, out);
  AppendBig(scale, out);
}

// The decimal digits `whole` and `fraction` in groups of four, aligned on the
// point; *whole_groups of them stand before it.
std::vector<int16_t> GroupsOfFour(std::string_view whole, std::string_view fraction,
                                  size_t* whole_groups) {
  size_t lead = (4 - whole.size() % 4) % 4;
  *whole_groups = (whole.size() + lead) / 4;
  size_t fraction_groups = (fraction.size() + 3) / 4;
  std::vector<int16_t> groups(*whole_groups + fraction_groups, 0);
  for (size_t i = 0; i < whole.size(); ++i) {
    size_t at = lead + i;
    groups[at / 4] = static_cast<int16_t>(groups[at / 4] * 10 + (whole[i] - '0'));
  }
  for (size_t i = 0; i < fraction_groups * 4; ++i) {
    int digit = i < fraction.size() ? fraction[i] - '0' : 0;
    int16_t& group = groups[*whole_groups + i / 4];
    group = static_cast<int16_t>(group * 10 + digit);
  }
  return groups;
}

// A numeric in base 10000: the head, then the digits from the first that is not
// zero to the last.
bool AppendNumeric(std::string_view text, std::string* out) {
  // The checks store NaN, Infinity and -Infinity so; each is a sign of its own.
  uint16_t special = text == "NaN"         ? 0xC000
                     : text == "Infinity"  ? 0xD000
                     : text == "-Infinity" ? 0xF000
                                           : 0;
  if (special != 0) {
    AppendNumericHead(0, 0, special, 0, out);
    return true;
  }
  bool negative = !text.empty() && text[0] == '-';
  if (negative) text.remove_prefix(1);
  size_t point = text.find('.');
  std::string_view whole = text.substr(0, point);
  std::string_view fraction =
      point == std::string_view::npos ? std::string_view() : text.substr(point + 1);
  if (fraction.size() > 0x3FFF) return false;
  for (std::string_view part : {whole, fraction}) {
    for (char c : part) {
      if (c < '0' || c > '9') return false;
    }
  }
  size_t whole_groups = 0;
  std::vector<int16_t> groups = GroupsOfFour(whole, fraction, &whole_groups);
  size_t first = 0, last = groups.size();
  while (first < last && groups[first] == 0) ++first;
  while (last > first && groups[last - 1] == 0) --last;
  int64_t weight = static_cast<int64_t>(whole_groups) - 1 - static_cast<int64_t>(first);
  if (first == last) weight = 0;
  if (weight > INT16_MAX || weight < INT16_MIN) return false;
  size_t count = last - first;
  AppendNumericHead(count, static_cast<int16_t>(weight),
                    static_cast<uint16_t>(negative && count > 0 ? 0x4000 : 0),
                    static_cast<uint16_t>(fraction.size()), out);
  for (size_t i = first; i < last; ++i) AppendBig(groups[i], out);
  return true;
}

// Each of these appends a value of one kind in the wire form of its column; false,
// having appended nothing, when the column takes no value of that kind.

bool AppendInteger(int64_t integer, PgWire wire, std::string* out) {
  // The checks kept the integer within the column's range.
  switch (wire) {
    case PgWire::kInt2:
      AppendSized(static_cast<int16_t>(integer), out);
      return true;
    case PgWire::kInt4:
      AppendSized(static_cast<int32_t>(integer), out);
      return true;
    case PgWire::kInt8:
      AppendSized(integer, out);
      return true;
    case PgWire::kBoolean:
      AppendSized(static_cast<uint8_t>(integer != 0 ? 1 : 0), out);
      return true;
    default:
      return false;
  }
}

bool AppendReal(double real, PgWire wire, std::string* out) {
  if (wire == PgWire::kFloat4) {
    // The checks kept a value that a 32-bit real holds exactly.
    uint32_t bits;
    float single = static_cast<float>(real);
    std::memcpy(&bits, &single, sizeof bits);
    AppendSized(bits, out);
    return true;
  }
  if (wire != PgWire::kFloat8) return false;
  uint64_t bits;
  std::memcpy(&bits, &real, sizeof bits);
  AppendSized(bits, out);
  return true;
}

// Text, or the text form the checks gave a numeric, a date or a timestamp.
bool AppendText(std::string_view text, PgWire wire, std::string* out) {
  switch (wire) {
    case PgWire::kText:
      AppendField(text.data(), text.size(), out);
      return true;
    case PgWire::kNumeric:
      return AppendNumeric(text, out);
    case PgWire::kDate: {
      int32_t days;
      if (!ReadDate(text, &days)) return false;
      AppendSized(days, out);
      return true;
    }
    case PgWire::kTimestamp: {
      int64_t microseconds;
      if (!ReadTimestamp(text, &microseconds)) return false;
      AppendSized(microseconds, out);
      return true;
    }
    default:
      return false;
  }
}

bool AppendValue(const Value& value, std::string_view arena, PgWire wire,
                 std::string* out) {
  switch (value.kind) {
    case Value::kNull:
      AppendBig(int32_t{-1}, out);
      return true;
    case Value::kInteger:
      return AppendInteger(value.integer, wire, out);
    case Value::kReal:
      return AppendReal(value.real, wire, out);
    case Value::kText:
      return AppendText(arena.substr(value.offset, value.length), wire, out);
    case Value::kBlob: {
      if (wire != PgWire::kBytes) return false;
      std::string_view bytes = arena.substr(value.offset, value.length);
      AppendField(bytes.data(), bytes.size(), out);
      return true;
    }
  }
  return false;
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
  out->append("PGCOPY\n\377\r\n\0", 11);
  AppendBig(int32_t{0}, out);  // flags
  AppendBig(int32_t{0}, out);  // no header extension
}

void AppendBinaryCopyTrailer(std::string* out) { AppendBig(int16_t{-1}, out); }

bool AppendBinaryCopyRow(const Value* values, const PgWire* wires, size_t count,
                         std::string_view arena, std::string* out, size_t* column) {
  size_t start = out->size();
  AppendBig(static_cast<int16_t>(count), out);
  for (size_t i = 0; i < count; ++i) {
    if (!AppendValue(values[i], arena, wires[i], out)) {
      out->resize(start);
      *column = i;
      return false;
    }
  }
  return true;
}

}  // namespace lspx
