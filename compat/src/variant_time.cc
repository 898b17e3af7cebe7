// Conversions between automation dates (days since 30 December 1899, the fraction
// counting forward from midnight even before the epoch) and calendar fields.
#include <cmath>

#include "compat.h"

namespace {

// Converts both ways between a DATE and calendar fields, using whole days from 1 January 1970 as
// the common step. DaysFromCivil and CivilFromDays are inverses of each other, and kEpochDays
// shifts between their day count and that of a DATE. Both exported functions accept the years 100
// to 9999, work to the second and return FALSE without touching the output when the input is out
// of range.
constexpr int64_t kSecondsPerDay = 86400;

// Days from 1 January 1970 to the civil date, proleptic Gregorian calendar.
int64_t DaysFromCivil(int64_t year, int64_t month, int64_t day) {
  // The year is taken to start in March, which puts the leap day at its end; January and February
  // therefore belong to the year before.
  year -= month <= 2;
  int64_t era = (year >= 0 ? year : year - 399) / 400;
  int64_t year_of_era = year - era * 400;
  // Month lengths from March on repeat every five months, 153 days in all: March gives 2 / 5 = 0
  // days before it, April 155 / 5 = 31.
  int64_t day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  int64_t day_of_era =
      year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146097 + day_of_era - 719468;
}

void CivilFromDays(int64_t days, int64_t* year, int64_t* month, int64_t* day) {
  days += 719468;
  // Division truncates towards zero, so negative counts are shifted first to round down to the
  // right 400-year era of 146097 days.
  int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  int64_t day_of_era = days - era * 146097;
  int64_t year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  int64_t day_of_year =
      day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  int64_t shifted_month = (5 * day_of_year + 2) / 153;
  *day = day_of_year - (153 * shifted_month + 2) / 5 + 1;
  *month = shifted_month < 10 ? shifted_month + 3 : shifted_month - 9;
  *year = year_of_era + era * 400 + (*month <= 2);
}

// Comes to -25569. The two limits below use it in their initialisers, so it must be defined before
// them.
const int64_t kEpochDays = DaysFromCivil(1899, 12, 30);
const int64_t kFirstDay = DaysFromCivil(100, 1, 1) - kEpochDays;    // -657434
const int64_t kLastDay = DaysFromCivil(9999, 12, 31) - kEpochDays;  // 2958465

bool IsLeapYear(int64_t year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int64_t DaysInMonth(int64_t year, int64_t month) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

}  // namespace

extern "C" {

INT VariantTimeToSystemTime(DATE time, LPSYSTEMTIME st) {
  if (st == nullptr || !std::isfinite(time)) return FALSE;
  // The lower limit is a day below kFirstDay because -657434.75 is still 1 January 100, at 18:00.
  // Testing the double first also keeps the cast to an integer in range.
  if (time <= static_cast<double>(kFirstDay - 1) ||
      time >= static_cast<double>(kLastDay + 1)) {
    return FALSE;
  }
  double whole_days = std::trunc(time);
  int64_t days = static_cast<int64_t>(whole_days);
  // The fraction counts forward even for negative dates: -1.25 is day -1 plus 21600 seconds, 06:00
  // on 29 December 1899.
  int64_t seconds = std::llround(std::fabs(time - whole_days) * kSecondsPerDay);
  if (seconds == kSecondsPerDay) {
    // 24:00:00 after rounding is midnight of the following calendar day.
    seconds = 0;
    days += 1;
  }
  // Checked again because the rounding above can carry the last day into the year 10000.
  if (days < kFirstDay || days > kLastDay) return FALSE;
  int64_t year, month, day;
  // Negative before 1970, so its remainder by 7 may be as low as -6; adding 11 keeps the weekday
  // sum positive.
  int64_t civil_days = days + kEpochDays;
  CivilFromDays(civil_days, &year, &month, &day);
  st->wYear = static_cast<WORD>(year);
  st->wMonth = static_cast<WORD>(month);
  st->wDay = static_cast<WORD>(day);
  // 1 January 1970 was a Thursday; Sunday is 0.
  st->wDayOfWeek = static_cast<WORD>(((civil_days % 7) + 11) % 7);
  st->wHour = static_cast<WORD>(seconds / 3600);
  st->wMinute = static_cast<WORD>(seconds / 60 % 60);
  st->wSecond = static_cast<WORD>(seconds % 60);
  st->wMilliseconds = 0;
  return TRUE;
}

INT SystemTimeToVariantTime(LPSYSTEMTIME st, DATE* time) {
  if (st == nullptr || time == nullptr) return FALSE;
  // The month is checked before DaysInMonth uses it as an array index. wDayOfWeek and
  // wMilliseconds are ignored.
  if (st->wYear < 100 || st->wYear > 9999 || st->wMonth < 1 || st->wMonth > 12 ||
      st->wDay < 1 || st->wDay > DaysInMonth(st->wYear, st->wMonth) || st->wHour > 23 ||
      st->wMinute > 59 || st->wSecond > 59) {
    return FALSE;
  }
  int64_t days = DaysFromCivil(st->wYear, st->wMonth, st->wDay) - kEpochDays;
  double fraction =
      static_cast<double>(st->wHour * 3600 + st->wMinute * 60 + st->wSecond) /
      kSecondsPerDay;
  *time = days < 0 ? static_cast<double>(days) - fraction
                   : static_cast<double>(days) + fraction;
  return TRUE;
}

}  // extern "C"
