// Turning the text of a PC file field into a value of its column, with the data
// error or warning that this may cost.
#pragma once

#include <cstdint>
#include <string>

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
// turn into a number and whole reals are untranslatable errors.
DataCheck ConvertField(const Column& column, const char* field, size_t length,
                       std::string* arena, Value* value);

}  // namespace lspx
