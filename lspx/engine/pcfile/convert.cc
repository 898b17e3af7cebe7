#include "engine/pcfile/convert.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "engine/base/ascii.h"
#include "engine/base/data_error.h"
#include "engine/pcfile/charset.h"
#include "engine/pcfile/value_text.h"

namespace lspx {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

void TrimBlanks(const char** field, size_t* length) {
  while (*length > 0 && **field == ' ') {
    ++*field;
    --*length;
  }
  while (*length > 0 && (*field)[*length - 1] == ' ') --*length;
}

void StoreText(const char* text, size_t length, std::string* arena, Value* value) {
  value->kind = Value::kText;
  value->offset = arena->size();
  value->length = length;
  arena->append(text, length);
}

// A decimal number as its sign and digits: "-0012.340" is negative, whole "12",
// fraction "340". False when the text is not such a number.
struct Decimal {
  bool negative = false;
  std::string whole;
  std::string fraction;
};

bool ParseDecimal(const char* text, size_t length, Decimal* number) {
  size_t i = 0;
  if (i < length && (text[i] == '-' || text[i] == '+'))
    number->negative = text[i++] == '-';
  size_t start = i;
  while (i < length && IsDigit(text[i])) ++i;
  number->whole.assign(text + start, i - start);
  if (i < length && text[i] == '.') {
    size_t fraction = ++i;
    while (i < length && IsDigit(text[i])) ++i;
    number->fraction.assign(text + fraction, i - fraction);
  }
  if (i != length || (number->whole.empty() && number->fraction.empty())) return false;
  size_t zeros = number->whole.find_first_not_of('0');
  number->whole = zeros == std::string::npos ? "" : number->whole.substr(zeros);
  return true;
}

// Rounds `number` to `scale` fraction digits, half away from zero. True when a digit
// other than 0 was dropped.
bool RoundTo(Decimal* number, int scale) {
  if (static_cast<int>(number->fraction.size()) <= scale) {
    number->fraction.append(static_cast<size_t>(scale) - number->fraction.size(), '0');
    return false;
  }
  std::string dropped = number->fraction.substr(static_cast<size_t>(scale));
  number->fraction.resize(static_cast<size_t>(scale));
  bool changed = dropped.find_first_not_of('0') != std::string::npos;
  if (dropped[0] >= '5') {
    // Carry through the kept digits.
    std::string digits = number->whole + number->fraction;
    int i = static_cast<int>(digits.size()) - 1;
    while (i >= 0 && digits[static_cast<size_t>(i)] == '9')
      digits[static_cast<size_t>(i--)] = '0';
    if (i >= 0) {
      ++digits[static_cast<size_t>(i)];
    } else {
      digits.insert(digits.begin(), '1');
    }
    number->whole = digits.substr(0, digits.size() - static_cast<size_t>(scale));
    number->fraction = digits.substr(digits.size() - static_cast<size_t>(scale));
    size_t zeros = number->whole.find_first_not_of('0');
    number->whole = zeros == std::string::npos ? "" : number->whole.substr(zeros);
  }
  return changed;
}

// The common forms of a number, read without strings: an optional sign, then at most
// 15 digits with an optional point among them (a point needs a digit beside it).
// Stores the digits as a whole number and the count after the point.
bool ReadShortNumber(const char* text, size_t length, bool* negative, int64_t* digits,
                     int* fraction) {
  const char* p = text;
  const char* end = text + length;
  *negative = false;
  if (p < end && (*p == '-' || *p == '+')) *negative = *p++ == '-';
  // Unsigned, so that a long run of digits wraps harmlessly before it is refused.
  uint64_t value = 0;
  const char* first = p;
  for (; p < end && IsDigit(*p); ++p)
    value = value * 10 + static_cast<uint64_t>(*p - '0');
  ptrdiff_t count = p - first;
  ptrdiff_t after = 0;
  if (p < end && *p == '.') {
    const char* point = ++p;
    for (; p < end && IsDigit(*p); ++p)
      value = value * 10 + static_cast<uint64_t>(*p - '0');
    after = p - point;
    count += after;
  }
  if (p != end || count == 0 || count > 15) return false;
  *digits = static_cast<int64_t>(value);
  *fraction = static_cast<int>(after);
  return true;
}

DataCheck ConvertInteger(const ColumnType& type, const char* text, size_t length,
                         Value* value) {
  bool negative;
  int64_t digits;
  int fraction;
  // A system that keeps every digit gets them as written, below.
  if (!type.exact && ReadShortNumber(text, length, &negative, &digits, &fraction) &&
      fraction == 0) {
    int64_t result = negative ? -digits : digits;
    if (result < type.min || result > type.max) return DataErrorKind::kErrorRounding;
    value->kind = Value::kInteger;
    value->integer = result;
    return std::nullopt;
  }
  Decimal number;
  if (!ParseDecimal(text, length, &number)) return DataErrorKind::kErrorUntranslatable;
  bool rounded = RoundTo(&number, 0);
  if (number.whole.size() > 19) return DataErrorKind::kErrorRounding;
  uint64_t magnitude = 0;
  for (char digit : number.whole)
    magnitude = magnitude * 10 + static_cast<uint64_t>(digit - '0');
  if (number.whole.size() == 19 && number.whole > "9223372036854775808")
    return DataErrorKind::kErrorRounding;
  int64_t result;
  if (number.negative) {
    if (magnitude > 9223372036854775808ull) return DataErrorKind::kErrorRounding;
    result = magnitude == 9223372036854775808ull ? INT64_MIN
                                                 : -static_cast<int64_t>(magnitude);
  } else {
    if (magnitude > static_cast<uint64_t>(INT64_MAX))
      return DataErrorKind::kErrorRounding;
    result = static_cast<int64_t>(magnitude);
  }
  if (result < type.min || result > type.max) return DataErrorKind::kErrorRounding;
  value->kind = Value::kInteger;
  value->integer = result;
  if (rounded) return DataErrorKind::kWarningRounding;
  return std::nullopt;
}

// `number` as a 64-bit integer, when it is whole and fits.
bool WholeInt64(const Decimal& number, int64_t* result) {
  if (number.fraction.find_first_not_of('0') != std::string::npos) return false;
  const char* limit = number.negative ? "9223372036854775808" : "9223372036854775807";
  if (number.whole.size() > 19 || (number.whole.size() == 19 && number.whole > limit)) {
    return false;
  }
  uint64_t magnitude = 0;
  for (char digit : number.whole)
    magnitude = magnitude * 10 + static_cast<uint64_t>(digit - '0');
  *result = number.negative ? static_cast<int64_t>(0 - magnitude)
                            : static_cast<int64_t>(magnitude);
  return true;
}

// The digits from the first to the last that is not 0.
size_t SignificantDigits(const Decimal& number) {
  std::string digits = number.whole + number.fraction;
  size_t first = digits.find_first_not_of('0');
  if (first == std::string::npos) return 0;
  return digits.find_last_not_of('0') - first + 1;
}

// A server's NaN, Infinity and -Infinity (as it writes them, in any case, or inf),
// stored as it writes them. Only NaN fits a numeric with a precision.
DataCheck ConvertSpecialDecimal(const ColumnType& type, const char* text, size_t length,
                                std::string* arena, Value* value) {
  std::string word = AsciiLower(std::string_view(text, length));
  const char* special = nullptr;
  if (word == "nan") {
    special = "NaN";
  } else if (word == "infinity" || word == "+infinity" || word == "inf" ||
             word == "+inf") {
    special = "Infinity";
  } else if (word == "-infinity" || word == "-inf") {
    special = "-Infinity";
  } else {
    return DataErrorKind::kErrorUntranslatable;
  }
  if (type.precision > 0 && special[0] != 'N') return DataErrorKind::kErrorRounding;
  StoreText(special, std::strlen(special), arena, value);
  return std::nullopt;
}

// Powers of ten up to 10^15, as doubles and as whole numbers: all exact.
constexpr double kPowers[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                              1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
constexpr int64_t kWholePowers[] = {1,
                                    10,
                                    100,
                                    1000,
                                    10000,
                                    100000,
                                    1000000,
                                    10000000,
                                    100000000,
                                    1000000000,
                                    10000000000,
                                    100000000000,
                                    1000000000000,
                                    10000000000000,
                                    100000000000000,
                                    1000000000000000};

// A decimal in a common form (ReadShortNumber) with nothing to round: its `digits`
// with `fraction` of them after the point. At most 15 digits, and a power of ten up
// to 10^15: both are exact doubles, so their quotient is the double nearest the
// decimal, as strtod gives it.
DataCheck ConvertShortDecimal(const ColumnType& type, bool negative, int64_t digits,
                              int fraction, Value* value) {
  int64_t whole = digits / kWholePowers[fraction];
  if (type.precision > 0 && whole != 0 &&
      whole >= kWholePowers[std::min(15, std::max(0, type.precision - type.scale))]) {
    return DataErrorKind::kErrorRounding;
  }
  if (digits % kWholePowers[fraction] == 0) {
    value->kind = Value::kInteger;
    value->integer = negative ? -whole : whole;
  } else {
    value->kind = Value::kReal;
    value->real = static_cast<double>(digits) / kPowers[fraction];
    if (negative) value->real = -value->real;
  }
  return std::nullopt;
}

// `number` as plain text: its sign when `negative`, "0" for no whole digits.
std::string DecimalText(const Decimal& number, bool negative) {
  std::string text = negative ? "-" : "";
  text += number.whole.empty() ? "0" : number.whole;
  if (!number.fraction.empty()) text += "." + number.fraction;
  return text;
}

// Stores `number`, already at the column's scale, as the system can hold it
// exactly: as text where it keeps every digit, else as an integer or a double.
DataCheck StoreDecimal(const ColumnType& type, const Decimal& number, std::string* arena,
                       Value* value) {
  if (type.exact) {
    // A system that keeps every digit gets them as text, at the column's scale.
    std::string canonical =
        DecimalText(number, number.negative && SignificantDigits(number) > 0);
    StoreText(canonical.data(), canonical.size(), arena, value);
  } else if (WholeInt64(number, &value->integer)) {
    // Exact; downloads print it at the column's scale.
    value->kind = Value::kInteger;
  } else if (SignificantDigits(number) <= 15) {
    // Exact as a double at this many digits: downloads print it back digit for digit.
    value->kind = Value::kReal;
    value->real = std::strtod(DecimalText(number, number.negative).c_str(), nullptr);
  } else {
    // More digits than the system can hold: the row is left out, not changed.
    return DataErrorKind::kErrorRounding;
  }
  return std::nullopt;
}

// SQLite holds a number as a 64-bit integer or a double, and turns text that looks
// like a number into one of them: a decimal is stored exactly, or not at all.
DataCheck ConvertDecimal(const ColumnType& type, const char* text, size_t length,
                         std::string* arena, Value* value) {
  bool negative;
  int64_t digits;
  int fraction;
  // A system that keeps every digit gets them as written, below.
  if (!type.exact && ReadShortNumber(text, length, &negative, &digits, &fraction) &&
      (type.precision == 0 || fraction <= type.scale)) {
    return ConvertShortDecimal(type, negative, digits, fraction, value);
  }
  if (type.specials && length > 0 && !IsDigit(text[length - 1]) &&
      text[length - 1] != '.')
    return ConvertSpecialDecimal(type, text, length, arena, value);
  Decimal number;
  if (!ParseDecimal(text, length, &number)) return DataErrorKind::kErrorUntranslatable;
  bool rounded = false;
  if (type.precision > 0) {
    rounded = RoundTo(&number, type.scale);
    if (static_cast<int>(number.whole.size()) > type.precision - type.scale) {
      return DataErrorKind::kErrorRounding;
    }
  }
  DataCheck stored = StoreDecimal(type, number, arena, value);
  if (stored) return stored;
  if (rounded) return DataErrorKind::kWarningRounding;
  return std::nullopt;
}

// Infinities ("inf", "-inf", as downloads write them) are values; NaN is not one
// that the system can keep (SQLite stores it as NULL).
DataCheck ConvertReal(const ColumnType& type, const char* text, size_t length,
                      Value* value) {
  double result = 0;
  const char* begin = text;
  if (length > 0 && *begin == '+') ++begin;
  auto [end, error] = std::from_chars(begin, text + length, result);
  if (error != std::errc() || end != text + length ||
      (std::isnan(result) && !type.specials)) {
    return DataErrorKind::kErrorUntranslatable;
  }
  // A 32-bit real holds a smaller range.
  if (type.single && std::isinf(static_cast<float>(result)) && !std::isinf(result))
    return DataErrorKind::kErrorRounding;
  value->kind = Value::kReal;
  // A server's NaN has no sign or payload.
  value->real = std::isnan(result) ? std::numeric_limits<double>::quiet_NaN() : result;
  if (!type.single || std::isnan(result)) return std::nullopt;
  // And fewer digits: the value it keeps, as its shortest text reads.
  float single = static_cast<float>(result);
  char digits[64];
  auto stop = std::to_chars(digits, digits + sizeof digits, single).ptr;
  std::from_chars(digits, stop, value->real);
  if (value->real == result) return std::nullopt;
  return DataErrorKind::kWarningRounding;
}

bool IsSqliteSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Whether SQLite's numeric affinity reads the whole text as a number: blanks around
// it, a sign, digits with a point among or after them, an exponent with digits.
bool ReadsAsNumber(const char* text, size_t length) {
  size_t i = 0;
  while (i < length && IsSqliteSpace(text[i])) ++i;
  if (i < length && (text[i] == '-' || text[i] == '+')) ++i;
  size_t digits = 0;
  while (i < length && IsDigit(text[i])) ++i, ++digits;
  if (i < length && text[i] == '.') {
    ++i;
    while (i < length && IsDigit(text[i])) ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < length && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < length && (text[i] == '-' || text[i] == '+')) ++i;
    size_t exponent = 0;
    while (i < length && IsDigit(text[i])) ++i, ++exponent;
    if (exponent == 0) return false;
  }
  while (i < length && IsSqliteSpace(text[i])) ++i;
  return i == length;
}

// Whether numeric affinity stores this real as an integer.
bool BecomesInteger(double real) {
  return real == std::trunc(real) && real > -9223372036854775808.0 &&
         real < 9223372036854775808.0;
}

bool Digits(const char* text, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    if (!IsDigit(text[i])) return false;
  }
  return true;
}

int Number(const char* text, size_t count) {
  int result = 0;
  for (size_t i = 0; i < count; ++i) result = result * 10 + (text[i] - '0');
  return result;
}

bool IsLeap(int64_t year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// YYYY-MM-DD, with more year digits where `specials` allows, of a year before 1
// when `bc`: the count of its characters in *used.
bool ReadDay(std::string_view text, bool specials, bool bc, size_t* used,
             CalendarText* day) {
  size_t digits = 0;
  while (digits < text.size() && IsDigit(text[digits])) ++digits;
  // A server's years reach 5874897.
  if (digits < 4 || (digits > 4 && !specials) || digits > 7) return false;
  if (text.size() < digits + 6 || text[digits] != '-' || text[digits + 3] != '-' ||
      !Digits(text.data() + digits + 1, 2) || !Digits(text.data() + digits + 4, 2)) {
    return false;
  }
  day->year = 0;
  for (size_t i = 0; i < digits; ++i) day->year = day->year * 10 + (text[i] - '0');
  day->month = Number(text.data() + digits + 1, 2);
  day->day = Number(text.data() + digits + 4, 2);
  *used = digits + 6;
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (day->year < 1 || day->month < 1 || day->month > 12 || day->day < 1) return false;
  if (bc) day->year = 1 - day->year;
  return day->day <=
         kDays[day->month - 1] + (day->month == 2 && IsLeap(day->year) ? 1 : 0);
}

// HH:MM[:SS[.fraction]], the whole of `text`.
bool ReadTime(std::string_view text, CalendarText* time) {
  const char* p = text.data();
  size_t rest = text.size();
  if (rest < 5 || !Digits(p, 2) || p[2] != ':' || !Digits(p + 3, 2)) return false;
  time->hour = Number(p, 2);
  time->minute = Number(p + 3, 2);
  if (time->hour > 23 || time->minute > 59) return false;
  if (rest == 5) return true;
  if (rest < 8 || p[5] != ':' || !Digits(p + 6, 2) || Number(p + 6, 2) > 59) return false;
  time->second = Number(p + 6, 2);
  if (rest == 8) return true;
  if (p[8] != '.' || rest <= 9 || rest > 18 || !Digits(p + 9, rest - 9)) return false;
  time->fraction = text.substr(9);
  return true;
}

// Two digits at `p`, or -1.
int TwoDigits(const char* p) {
  return IsDigit(p[0]) && IsDigit(p[1]) ? (p[0] - '0') * 10 + (p[1] - '0') : -1;
}

// The forms both systems give, YYYY-MM-DD and YYYY-MM-DD HH:MM:SS, read at a
// glance: every download reads each date it writes back. Sets *taken to whether
// the text is of that form; if so, returns what ReadCalendarTextInFull would. A
// four-digit year from 1 is within the server's range.
bool ReadPlainCalendarText(std::string_view text, bool timestamp, bool* taken,
                           CalendarText* calendar) {
  const char* p = text.data();
  *taken =
      text.size() == (timestamp ? 19u : 10u) && p[4] == '-' && p[7] == '-' &&
      (!timestamp || ((p[10] == ' ' || p[10] == 'T') && p[13] == ':' && p[16] == ':'));
  if (!*taken) return false;
  int century = TwoDigits(p), year = TwoDigits(p + 2), month = TwoDigits(p + 5),
      day = TwoDigits(p + 8);
  int hour = timestamp ? TwoDigits(p + 11) : 0,
      minute = timestamp ? TwoDigits(p + 14) : 0,
      second = timestamp ? TwoDigits(p + 17) : 0;
  if ((century | year | month | day | hour | minute | second) < 0) {
    *taken = false;  // not all digits: let the full reading decide
    return false;
  }
  *calendar = CalendarText();
  calendar->year = century * 100 + year;
  calendar->month = month;
  calendar->day = day;
  calendar->hour = hour;
  calendar->minute = minute;
  calendar->second = second;
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (calendar->year < 1 || month < 1 || month > 12 || day < 1 ||
      day > kDays[month - 1] + (month == 2 && IsLeap(calendar->year) ? 1 : 0)) {
    return false;
  }
  return hour <= 23 && minute <= 59 && second <= 59;
}

}  // namespace

bool ReadCalendarText(std::string_view text, bool timestamp, bool specials,
                      CalendarText* calendar) {
  bool taken;
  bool read = ReadPlainCalendarText(text, timestamp, &taken, calendar);
  if (taken) return read;
  return ReadCalendarTextInFull(text, timestamp, specials, calendar);
}

bool ReadCalendarTextInFull(std::string_view text, bool timestamp, bool specials,
                            CalendarText* calendar) {
  *calendar = CalendarText();
  if (specials && (text == "infinity" || text == "-infinity")) {
    calendar->infinite = text[0] == '-' ? -1 : 1;
    return true;
  }
  bool bc = specials && text.size() > 3 && text.substr(text.size() - 3) == " BC";
  if (bc) text.remove_suffix(3);
  size_t used = 0;
  if (!ReadDay(text, specials, bc, &used, calendar)) return false;
  if (timestamp) {
    if (used >= text.size() || (text[used] != ' ' && text[used] != 'T') ||
        !ReadTime(text.substr(used + 1), calendar)) {
      return false;
    }
  } else if (used != text.size()) {
    return false;
  }
  if (!specials) return true;
  // The server's days: from 4714-11-24 BC, to 5874897 for a date and 294276 for a
  // timestamp.
  if (calendar->year < -4713 ||
      (calendar->year == -4713 &&
       (calendar->month < 11 || (calendar->month == 11 && calendar->day < 24)))) {
    return false;
  }
  return calendar->year <= (timestamp ? 294276 : 5874897);
}

namespace {

DataCheck ConvertText(const ColumnType& type, const char* text, size_t length,
                      std::string* arena, Value* value) {
  if (type.length > 0 && length > static_cast<size_t>(type.length) &&
      CountCharacters(text, length) > static_cast<size_t>(type.length)) {
    // Find where the allowed characters end.
    size_t cut = 0;
    for (int characters = 0; cut < length; ++cut) {
      if ((static_cast<unsigned char>(text[cut]) & 0xC0) != 0x80 &&
          characters++ == type.length) {
        break;
      }
    }
    for (size_t i = cut; i < length; ++i) {
      if (text[i] != ' ') return DataErrorKind::kErrorTruncation;
    }
    StoreText(text, cut, arena, value);
    return DataErrorKind::kWarningTruncation;
  }
  StoreText(text, length, arena, value);
  return std::nullopt;
}

// The words a boolean is written with, either case; 1 or 0 as an integer.
DataCheck ConvertBoolean(const char* text, size_t length, Value* value) {
  static const char* const kTrue[] = {"true", "t", "yes", "y", "on", "1"};
  static const char* const kFalse[] = {"false", "f", "no", "n", "off", "0"};
  std::string word = AsciiLower(std::string_view(text, length));
  for (int i = 0; i < 6; ++i) {
    if (word == kTrue[i] || word == kFalse[i]) {
      value->kind = Value::kInteger;
      value->integer = word == kTrue[i] ? 1 : 0;
      return std::nullopt;
    }
  }
  return DataErrorKind::kErrorUntranslatable;
}

// A column without a declared type: integers and reals in the forms a download
// writes, anything else as text, unless the system would turn it into a number.
DataCheck ConvertUntyped(const Column& column, const char* field, size_t length,
                         std::string* arena, Value* value) {
  if (ReadUntypedInteger(field, length, &value->integer)) {
    value->kind = Value::kInteger;
  } else if (ReadUntypedReal(field, length, &value->real)) {
    // "2.0" would be kept as the integer 2.
    if (column.numeric_text && BecomesInteger(value->real)) {
      *value = Value();
      return DataErrorKind::kErrorUntranslatable;
    }
    value->kind = Value::kReal;
  } else {
    // "007" or " 5" would be kept as the number 7 or 5, not as the text.
    if (column.numeric_text && ReadsAsNumber(field, length)) {
      return DataErrorKind::kErrorUntranslatable;
    }
    StoreText(field, length, arena, value);
  }
  return std::nullopt;
}

// Hex digits, two for each byte. Empty text is the empty blob (NULL is no field).
DataCheck ConvertBlob(const char* field, size_t length, std::string* arena,
                      Value* value) {
  size_t start = arena->size();
  if (!AppendBytesOfHex(field, length, arena)) return DataErrorKind::kErrorUntranslatable;
  value->kind = Value::kBlob;
  value->offset = start;
  value->length = arena->size() - start;
  return std::nullopt;
}

// A date or a timestamp, stored as its text once ReadCalendarText takes it.
DataCheck ConvertCalendar(const ColumnType& type, const char* field, size_t length,
                          std::string* arena, Value* value) {
  CalendarText calendar;
  if (!ReadCalendarText(std::string_view(field, length),
                        type.kind == ColumnKind::kTimestamp, type.specials, &calendar)) {
    return DataErrorKind::kErrorUntranslatable;
  }
  StoreText(field, length, arena, value);
  return std::nullopt;
}

}  // namespace

DataCheck ConvertField(const Column& column, const char* field, size_t length,
                       std::string* arena, Value* value) {
  *value = Value();
  if (field == nullptr) {
    if (column.not_null) return DataErrorKind::kErrorMissingData;
    return std::nullopt;
  }
  const ColumnType& type = column.type;
  switch (type.kind) {
    case ColumnKind::kText:
      return ConvertText(type, field, length, arena, value);
    case ColumnKind::kAny:
      return ConvertUntyped(column, field, length, arena, value);
    case ColumnKind::kBlob:
      return ConvertBlob(field, length, arena, value);
    default:
      break;
  }
  // Numbers, dates and timestamps carry no blanks of their own.
  TrimBlanks(&field, &length);
  switch (type.kind) {
    case ColumnKind::kInteger:
      return ConvertInteger(type, field, length, value);
    case ColumnKind::kDecimal:
      return ConvertDecimal(type, field, length, arena, value);
    case ColumnKind::kReal:
      return ConvertReal(type, field, length, value);
    case ColumnKind::kDate:
    case ColumnKind::kTimestamp:
      return ConvertCalendar(type, field, length, arena, value);
    case ColumnKind::kBoolean:
      return ConvertBoolean(field, length, value);
    default:
      return std::nullopt;
  }
}

}  // namespace lspx
