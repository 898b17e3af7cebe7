// OLE Automation strings, booleans and dates.
#pragma once

#include "compat/types.h"

typedef WCHAR OLECHAR;
typedef OLECHAR* LPOLESTR;
typedef const OLECHAR* LPCOLESTR;
// Length-prefixed UTF-16 string: a 4-byte byte count precedes the characters and a
// null character follows them. A null BSTR stands for empty text.
typedef OLECHAR* BSTR;

typedef int16_t VARIANT_BOOL;
constexpr VARIANT_BOOL VARIANT_TRUE = -1;
constexpr VARIANT_BOOL VARIANT_FALSE = 0;

// Days since 30 December 1899; the fraction is the time of day, counted forward
// from midnight also for dates before the epoch.
typedef double DATE;

struct SYSTEMTIME {
  WORD wYear;
  WORD wMonth;
  WORD wDayOfWeek;
  WORD wDay;
  WORD wHour;
  WORD wMinute;
  WORD wSecond;
  WORD wMilliseconds;
};
typedef SYSTEMTIME* LPSYSTEMTIME;

extern "C" {

// Returns a new string of `length` characters copied from `source` (left zeroed
// when `source` is null), terminated; null when it cannot be allocated.
BSTR SysAllocStringLen(const OLECHAR* source, UINT length);
// Returns a new copy of the null-terminated `source`; null for a null source.
BSTR SysAllocString(const OLECHAR* source);
// Characters in the string as its prefix records them; 0 for null.
UINT SysStringLen(BSTR text);
// Bytes in the string as its prefix records them, terminator excluded; 0 for null.
UINT SysStringByteLen(BSTR text);
// Frees a string from SysAllocString*; null is allowed.
void SysFreeString(BSTR text);

// Calendar fields of `time`, rounded to the nearest second (milliseconds 0).
// Returns FALSE, leaving *st untouched, outside 1 January 100 to 31 December 9999.
INT VariantTimeToSystemTime(DATE time, LPSYSTEMTIME st);
// The DATE of the calendar fields (milliseconds ignored); FALSE when out of range.
INT SystemTimeToVariantTime(LPSYSTEMTIME st, DATE* time);

}  // extern "C"
