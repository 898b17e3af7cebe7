// PostgreSQL's types as the engine sees them: a column's type from the server's
// type OID and modifier, a cell's value from the server's text, and a value as
// COPY's text format writes it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "column_type.h"
#include "convert.h"

namespace lspx {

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

// A cell's value from its text. True when it reads as `cell` says; text cells
// always do.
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
