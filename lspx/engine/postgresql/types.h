// PostgreSQL's types as the engine sees them: a column's type from the server's
// type OID and modifier, a cell's value from the server's text, and a value as
// COPY's text format writes it.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "engine/pcfile/column_type.h"
#include "engine/pcfile/convert.h"

namespace lspx {

// The built-in types' OIDs, fixed in the server's catalog.
enum : uint32_t {
  kBoolOid = 16,
  kByteaOid = 17,
  kInt8Oid = 20,
  kInt2Oid = 21,
  kInt4Oid = 23,
  kTextOid = 25,
  kFloat4Oid = 700,
  kFloat8Oid = 701,
  kBpcharOid = 1042,
  kVarcharOid = 1043,
  kDateOid = 1082,
  kTimestampOid = 1114,
  kNumericOid = 1700,
};

// How a cell's text is read.
enum class PgCell { kInteger, kReal, kBoolean, kBytes, kText };

PgCell PgCellOf(uint32_t type_oid);

// The integer kinds, numeric(p,s), real and double precision, char(n), varchar(n)
// and text, date, timestamp, boolean and bytea; any other type is text that the
// server checks.
ColumnType PgColumnType(uint32_t type_oid, int32_t type_modifier);

// Undoes COPY's text escapes (\\ \t \n \r \b \f \v, octal and \x digits) in place;
// the new length.
size_t UnescapeCopyText(char* text, size_t length);

// Splits one row of COPY's text format in place: `count` fields between tabs (the
// last takes the rest of the row), the line feed at its end left out, each field's
// escapes undone. Calls field(i, text, length) for each, text null for \N (NULL).
template <typename Field>
void SplitCopyRow(char* row, size_t length, size_t count, Field field) {
  size_t end = length;
  if (end > 0 && row[end - 1] == '\n') --end;
  // Most rows have no escape and no NULL at all: one look for a backslash in the
  // whole row spares one in each field.
  bool escapes = std::memchr(row, '\\', end) != nullptr;
  size_t start = 0;
  for (size_t i = 0; i < count; ++i) {
    const char* tab =
        static_cast<const char*>(std::memchr(row + start, '\t', end - start));
    size_t stop = tab != nullptr && i + 1 < count ? static_cast<size_t>(tab - row) : end;
    char* text = row + start;
    size_t size = stop - start;
    if (!escapes) {
      field(i, text, size);
    } else if (size == 2 && text[0] == '\\' && text[1] == 'N') {
      field(i, nullptr, 0);
    } else {
      field(i, text, UnescapeCopyText(text, size));
    }
    start = stop < end ? stop + 1 : end;
  }
}

// A cell's value from its text. True when it reads as `cell` says; text cells
// always do. On false *value may be partly written and is not to be used.
struct PgValue {
  int64_t integer = 0;
  double real = 0;
  std::string bytes;  // kBytes: the bytes; kBoolean: "true" or "false"
};
bool ReadPgCell(PgCell cell, const char* text, size_t length, PgValue* value);

// Appends `value` in COPY's text format, for a column whose cells are `cell`.
void AppendCopyValue(const Value& value, std::string_view arena, PgCell cell,
                     std::string* out);

}  // namespace lspx
