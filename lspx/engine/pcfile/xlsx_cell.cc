#include "engine/pcfile/xlsx_cell.h"

#include <cmath>
#include <cstdio>

namespace lspx {

namespace {

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

bool IsHex(char c) {
  return (c >= '0' && c <= '9') || (Lower(c) >= 'a' && Lower(c) <= 'f');
}

int HexValue(char c) { return c <= '9' ? c - '0' : Lower(c) - 'a' + 10; }

void AppendUtf8(uint32_t code, std::string* text) {
  if (code < 0x80) {
    text->push_back(static_cast<char>(code));
  } else if (code < 0x800) {
    text->push_back(static_cast<char>(0xC0 | (code >> 6)));
    text->push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else {
    text->push_back(static_cast<char>(0xE0 | (code >> 12)));
    text->push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    text->push_back(static_cast<char>(0x80 | (code & 0x3F)));
  }
}

// Days since 1970-01-01 to a civil date (the proleptic Gregorian calendar).
void CivilFromDays(int64_t days, int64_t* year, int* month, int* day) {
  days += 719468;
  int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  int64_t of_era = days - era * 146097;
  int64_t year_of_era = (of_era - of_era / 1460 + of_era / 36524 - of_era / 146096) / 365;
  int64_t of_year = of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  int64_t shifted = (5 * of_year + 2) / 153;
  *day = static_cast<int>(of_year - (153 * shifted + 2) / 5 + 1);
  *month = static_cast<int>(shifted < 10 ? shifted + 3 : shifted - 9);
  *year = year_of_era + era * 400 + (*month <= 2 ? 1 : 0);
}

// Days from 1970-01-01 to the epochs: 1899-12-30 (serial 0 of the 1900 system from
// 1 March 1900 on; Excel counts a 29 February 1900 before it), 1904-01-01.
constexpr int64_t kEpoch1900 = -25569;
constexpr int64_t kEpoch1904 = -24107;
// Serial 2958465 of the 1900 system is 9999-12-31.
constexpr double kLastSerial1900 = 2958466;

}  // namespace

bool ReadCellReference(std::string_view reference, int* column, int64_t* row) {
  size_t i = 0;
  int64_t letters = 0;
  for (; i < reference.size() && Lower(reference[i]) >= 'a' && Lower(reference[i]) <= 'z';
       ++i) {
    letters = letters * 26 + (Lower(reference[i]) - 'a' + 1);
    if (letters > kSheetColumns) return false;
  }
  if (i == 0 || i == reference.size()) return false;
  int64_t number = 0;
  for (; i < reference.size(); ++i) {
    if (reference[i] < '0' || reference[i] > '9') return false;
    number = number * 10 + (reference[i] - '0');
    if (number > kSheetRows) return false;
  }
  if (number == 0) return false;
  *column = static_cast<int>(letters);
  *row = number;
  return true;
}

std::string ColumnLetters(int column) {
  std::string letters;
  for (; column > 0; column = (column - 1) / 26)
    letters.insert(letters.begin(), static_cast<char>('A' + (column - 1) % 26));
  return letters;
}

DateShape DateShapeOf(int id, std::string_view code) {
  if (code.empty()) {
    if ((id >= 14 && id <= 17) || (id >= 27 && id <= 31) || (id >= 34 && id <= 36) ||
        (id >= 50 && id <= 58)) {
      return DateShape::kDate;
    }
    if ((id >= 18 && id <= 21) || id == 32 || id == 33 || (id >= 45 && id <= 47))
      return DateShape::kTime;
    return id == 22 ? DateShape::kDateTime : DateShape::kNone;
  }
  bool date = false, time = false, month = false;
  for (size_t i = 0; i < code.size(); ++i) {
    char c = Lower(code[i]);
    if (c == '"') {
      size_t end = code.find('"', i + 1);
      if (end == std::string_view::npos) break;
      i = end;
    } else if (c == '\\' || c == '_' || c == '*') {
      ++i;  // the next character is shown as it is, or only spaces or fills
    } else if (c == '[') {
      size_t end = code.find(']', i + 1);
      if (end == std::string_view::npos) break;
      std::string_view inside = code.substr(i + 1, end - i - 1);
      // Elapsed time: [h], [mm], [ss]; colours, locales and conditions show nothing.
      if (!inside.empty() &&
          inside.find_first_not_of(inside[0]) == std::string_view::npos &&
          (Lower(inside[0]) == 'h' || Lower(inside[0]) == 'm' ||
           Lower(inside[0]) == 's')) {
        time = true;
      }
      i = end;
    } else if (c == 'a' &&
               (code.substr(i, 5) == "AM/PM" || code.substr(i, 5) == "am/pm" ||
                code.substr(i, 3) == "A/P" || code.substr(i, 3) == "a/p")) {
      time = true;
      i += code.substr(i, 3) == "A/P" || code.substr(i, 3) == "a/p" ? 2 : 4;
    } else if (c == 'y' || c == 'd') {
      date = true;
    } else if (c == 'h' || c == 's') {
      time = true;
    } else if (c == 'm') {
      month = true;
    }
  }
  // An m beside hours or seconds is minutes; alone it is the month.
  if (month && !time) date = true;
  if (date && time) return DateShape::kDateTime;
  if (date) return DateShape::kDate;
  return time ? DateShape::kTime : DateShape::kNone;
}

bool DateSerialText(double serial, bool date1904, DateShape shape, std::string* text) {
  if (!(serial >= 0) || serial >= (date1904 ? kLastSerial1900 - 1462 : kLastSerial1900))
    return false;
  double whole = std::floor(serial);
  int64_t days = static_cast<int64_t>(whole);
  // The fraction is exact; scaled apart from the days it keeps its microseconds.
  int64_t micros = std::llround((serial - whole) * 86400e6);
  // Writers compute serials in doubles and print them with 15 to 17 digits, which
  // moves a time by a few microseconds: 10:15:00 comes as 10:14:59.999997. Within
  // that noise of a whole millisecond (what spreadsheets keep and show) the time is
  // that millisecond; further from one it is what the serial says.
  constexpr int64_t kNoise = 10;
  int64_t millis = (micros + 500) / 1000 * 1000;
  if (micros - millis <= kNoise && millis - micros <= kNoise) micros = millis;
  if (micros == static_cast<int64_t>(86400e6)) {
    ++days;
    micros = 0;
  }
  int64_t epoch_days;
  if (date1904) {
    epoch_days = kEpoch1904 + days;
  } else if (days == 60) {
    return false;  // 29 February 1900
  } else {
    epoch_days = kEpoch1900 + days + (days < 60 ? 1 : 0);
  }
  char buffer[64];
  int length = 0;
  bool show_day = !(shape == DateShape::kTime && days == 0);
  bool show_time =
      shape == DateShape::kTime || shape == DateShape::kDateTime || micros > 0;
  if (show_day) {
    int64_t year;
    int month, day;
    CivilFromDays(epoch_days, &year, &month, &day);
    if (year > 9999) return false;  // rounded up past the last day
    length = std::snprintf(buffer, sizeof buffer, "%04lld-%02d-%02d",
                           static_cast<long long>(year), month, day);
  }
  if (show_time) {
    int64_t seconds = micros / 1000000;
    length += std::snprintf(buffer + length, sizeof buffer - length, "%s%02d:%02d:%02d",
                            show_day ? " " : "", static_cast<int>(seconds / 3600),
                            static_cast<int>(seconds / 60 % 60),
                            static_cast<int>(seconds % 60));
    if (int64_t fraction = micros % 1000000; fraction != 0) {
      int digits = 6;
      while (fraction % 10 == 0) {
        fraction /= 10;
        --digits;
      }
      length += std::snprintf(buffer + length, sizeof buffer - length, ".%0*lld", digits,
                              static_cast<long long>(fraction));
    }
  }
  text->assign(buffer, static_cast<size_t>(length));
  return true;
}

bool EscapeStartsAt(const char* text, size_t length, size_t at) {
  return at + 7 <= length && text[at] == '_' && text[at + 1] == 'x' &&
         IsHex(text[at + 2]) && IsHex(text[at + 3]) && IsHex(text[at + 4]) &&
         IsHex(text[at + 5]) && text[at + 6] == '_';
}

void DecodeEscapes(std::string* text) {
  size_t start = text->find("_x");
  if (start == std::string::npos) return;
  std::string decoded(*text, 0, start);
  for (size_t i = start; i < text->size();) {
    const char* at = text->data() + i;
    if (EscapeStartsAt(text->data(), text->size(), i)) {
      uint32_t code = static_cast<uint32_t>(HexValue(at[2]) << 12 | HexValue(at[3]) << 8 |
                                            HexValue(at[4]) << 4 | HexValue(at[5]));
      // A lone surrogate is no character: the escape stays as it was written.
      if (code < 0xD800 || code > 0xDFFF) {
        AppendUtf8(code, &decoded);
        i += 7;
        continue;
      }
    }
    decoded.push_back(text->at(i));
    ++i;
  }
  text->swap(decoded);
}

}  // namespace lspx
