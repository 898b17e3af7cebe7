// Turning the text of a PC file field into a value of its column, with the data
// error or warning that this may cost.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/base/data_error.h"
#include "engine/pcfile/column_type.h"

namespace lspx {

// A value ready to be written to the system. Text and blobs live in a caller's
// arena.
struct Value {
  enum Kind : uint8_t { kNull, kInteger, kReal, kText, kBlob };
  Kind kind = kNull;
  int64_t integer = 0;
  double real = 0;
  size_t offset = 0;  // kText, kBlob: where the bytes start in the arena (which may pass
                      // 4 GiB)
  size_t length = 0;
};

// Converts `field` (valid UTF-8; null for no value) for a column of `type`, storing
// the value in *value and any text at the end of *arena. Returns nothing when the
// value goes in as given; a warning kind when it goes in adjusted (text cut after
// trailing blanks, digits rounded away); an error kind when it cannot go in: text too
// long, a number out of range, no value for a NOT NULL column, text that is not a value
// of the type. A BLOB column takes hex digits (value_text.h); a column without a
// declared type takes integers and reals in the forms a download writes as numbers
// and anything else as text; with Column::numeric_text, text that the system would
// turn into a number and whole reals are untranslatable errors. An error kind
// leaves *value NULL and *arena as it was.
DataCheck ConvertField(const Column& column, const char* field, size_t length,
                       std::string* arena, Value* value);

// A date or a timestamp's text as the checks take it (blanks around it already
// dropped): YYYY-MM-DD, for a timestamp then a blank or T and HH:MM[:SS[.fraction]].
// With ColumnType::specials also more year digits, " BC" at the end, and
// "infinity" or "-infinity"; the day is then within the server's range. False for
// any other text, with *calendar partly filled.
struct CalendarText {
  int infinite = 0;  // 1 for infinity, -1 for -infinity; the rest is then unset
  int64_t year = 0;  // astronomical: 1 BC is 0, 2 BC is -1
  int month = 0, day = 0, hour = 0, minute = 0, second = 0;
  std::string_view fraction;  // the digits after the point, if any
};
bool ReadCalendarText(std::string_view text, bool timestamp, bool specials,
                      CalendarText* calendar);
// The same without ReadCalendarText's shortcut for the plain forms: the reading
// that the shortcut must agree with.
bool ReadCalendarTextInFull(std::string_view text, bool timestamp, bool specials,
                            CalendarText* calendar);

}  // namespace lspx
