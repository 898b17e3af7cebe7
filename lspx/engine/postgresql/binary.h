// COPY's binary format for an upload: the server reads each value as it is stored,
// without parsing text. Only for tables whose every column's type the engine checks
// itself; the values are those the checks gave, so the server keeps the same ones
// as it would from their text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/pcfile/convert.h"

namespace lspx {

// How one column's values go on the wire.
enum class PgWire {
  kInt2,
  kInt4,
  kInt8,
  kFloat4,
  kFloat8,
  kBoolean,
  kBytes,      // bytea
  kText,       // text, varchar(n), char(n)
  kNumeric,    // from the checks' plain digits: [-]whole[.fraction]
  kDate,       // from YYYY-MM-DD
  kTimestamp,  // from YYYY-MM-DD HH:MM[:SS[.fraction]], a T or a blank between
};

// The wire form of a column of type `type_oid`; false, with *wire as it was, for a
// type the engine does not check, whose text only the server can read.
bool PgWireOf(uint32_t type_oid, PgWire* wire);

// The stream's start and end.
void AppendBinaryCopyHeader(std::string* out);
void AppendBinaryCopyTrailer(std::string* out);

// One row of `count` values: the field count, then each field's length and bytes.
// False, with `out` as it was and *column the value's index, when a value cannot
// take the column's wire form: a value the checks never give, or a numeric past
// the server's digits. *column is left as it was on success.
bool AppendBinaryCopyRow(const Value* values, const PgWire* wires, size_t count,
                         std::string_view arena, std::string* out, size_t* column);

}  // namespace lspx
