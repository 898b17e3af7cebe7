#include "engine/core/cell_formatter.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "engine/pcfile/value_text.h"

namespace lspx {

namespace {

size_t FormatScaled(double value, int scale, char* out, size_t size);

constexpr double kPowers[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                              1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};

bool ReadsAsNumber(const char* text, size_t length) {
  int64_t integer;
  double real;
  return ReadUntypedInteger(text, length, &integer) ||
         ReadUntypedReal(text, length, &real);
}

// Whether FormatDecimal would give what FormatScaled gives, at less cost: a value
// of a column with a scale, small enough that value * 10^scale is within 0.05 of
// a whole number's double. Then shortest digits that fit the scale print the same
// digits padded with zeros, and more digits are rounded by FormatScaled in both.
// -0 keeps its sign in FormatDecimal only.
bool ScalesExactly(double value, const ColumnType& type) {
  return type.precision > 0 && type.scale <= 15 &&
         std::fabs(value) < 1e14 / kPowers[type.scale] &&
         !(value == 0 && std::signbit(value));
}

// A decimal's shortest digits, which give back exactly what an upload stored (at
// most 15 significant digits), in plain notation at the column's scale: 725842.50,
// 150000000000000000000.000.
void FormatDecimal(double value, const ColumnType& type, std::string* out) {
  char shortest[32];
  auto end = std::to_chars(shortest, shortest + sizeof shortest, value,
                           std::chars_format::scientific)
                 .ptr;
  // "-d.ddde+XX": the digits, and where the point goes among them.
  const char* p = shortest;
  bool negative = *p == '-';
  if (negative) ++p;
  std::string digits;
  for (; p < end && *p != 'e'; ++p) {
    if (*p != '.') digits += *p;
  }
  long point = 0;
  if (p < end && *++p == '+') ++p;
  std::from_chars(p, end, point);
  ++point;
  out->clear();
  if (negative) out->push_back('-');
  long count = static_cast<long>(digits.size());
  if (point <= 0) {
    *out += "0.";
    out->append(static_cast<size_t>(-point), '0');
    *out += digits;
  } else if (point >= count) {
    *out += digits;
    out->append(static_cast<size_t>(point - count), '0');
  } else {
    out->append(digits, 0, static_cast<size_t>(point));
    *out += '.';
    out->append(digits, static_cast<size_t>(point), std::string::npos);
  }
  if (type.precision == 0) return;  // any number: as it is
  size_t dot = out->find('.');
  size_t fraction = dot == std::string::npos ? 0 : out->size() - dot - 1;
  size_t scale = static_cast<size_t>(type.scale);
  if (fraction > scale) {
    // More digits than the scale: not a value an upload stored. Rounded to it.
    char scaled[400];
    out->assign(scaled, FormatScaled(value, type.scale, scaled, sizeof scaled));
    return;
  }
  if (scale > 0 && dot == std::string::npos) *out += '.';
  out->append(scale - fraction, '0');
}

// A real that FormatDecimal does not take: any but a finite one in a decimal column.
size_t FormatCell(double value, const Column& column, char* out, size_t size) {
  if (column.type.kind == ColumnKind::kInteger && std::nearbyint(value) == value &&
      std::fabs(value) < 9.2e18) {
    return static_cast<size_t>(
        std::to_chars(out, out + size, static_cast<int64_t>(value)).ptr - out);
  }
  // In a column without a type, 2.0 goes out as "2.0", so that it reads back a real.
  return column.type.kind == ColumnKind::kAny ? FormatUntypedReal(value, out)
                                              : FormatReal(value, out);
}

// `value` with exactly `scale` digits after the point. Values of up to 15 digits,
// as decimal columns store them, scale to a whole number exactly.
size_t FormatScaled(double value, int scale, char* out, size_t size) {
  double scaled = scale <= 15 ? value * kPowers[scale] : 1e300;
  if (std::fabs(scaled) >= 1e15) {
    int length = std::snprintf(out, size, "%.*f", scale, value);
    // Too long for the buffer (a huge scale): the exact value without the padding.
    if (length < 0 || static_cast<size_t>(length) >= size) return FormatReal(value, out);
    return static_cast<size_t>(length);
  }
  int64_t whole = std::llround(scaled);
  uint64_t magnitude =
      whole < 0 ? 0 - static_cast<uint64_t>(whole) : static_cast<uint64_t>(whole);
  char digits[24];
  size_t count = static_cast<size_t>(
      std::to_chars(digits, digits + sizeof digits, magnitude).ptr - digits);
  size_t points = static_cast<size_t>(scale);
  // At least one digit before the point: 0.05, not .05.
  size_t pad = count < points + 1 ? points + 1 - count : 0;
  size_t total = count + pad;
  size_t length = 0;
  if (whole < 0) out[length++] = '-';
  for (size_t i = 0; i < total; ++i) {
    if (i == total - points && points > 0) out[length++] = '.';
    out[length++] = i < pad ? '0' : digits[i - pad];
  }
  static_cast<void>(size);  // at most 1 + 16 + 1 bytes here
  return length;
}

}  // namespace

DataCheck CellFormatter::Write(RowSource* rows, int index, const Column& column) {
  RowSource::CellKind cell = rows->Kind(index);
  DataCheck kind = WriteValue(cell, rows, index, column);
  // A value that a BLOB column holds, or a blob that another column holds, goes
  // out as it is but would come back as another kind of value.
  bool blob_column = column.type.kind == ColumnKind::kBlob;
  if (cell != RowSource::kNull && (cell == RowSource::kBlob) != blob_column && !kind) {
    return DataErrorKind::kWarningUntranslatable;
  }
  return kind;
}

DataCheck CellFormatter::WriteValue(RowSource::CellKind cell, RowSource* rows, int index,
                                    const Column& column) {
  // Room for any double in fixed notation (up to 309 digits before the point,
  // 324 after).
  char number[400];
  switch (cell) {
    case RowSource::kNull:
      writer_->Null();
      return std::nullopt;
    case RowSource::kInteger: {
      auto end = std::to_chars(number, number + sizeof number, rows->Integer(index)).ptr;
      size_t length = static_cast<size_t>(end - number);
      if (column.type.kind == ColumnKind::kDecimal && column.type.scale > 0) {
        // A whole number in a decimal column keeps the column's scale.
        number[length++] = '.';
        for (int i = 0; i < column.type.scale && length < sizeof number; ++i) {
          number[length++] = '0';
        }
      }
      writer_->Number(number, length);
      return std::nullopt;
    }
    case RowSource::kReal: {
      double real = rows->Real(index);
      if (column.type.kind == ColumnKind::kDecimal && std::isfinite(real)) {
        if (ScalesExactly(real, column.type)) {
          writer_->Number(number,
                          FormatScaled(real, column.type.scale, number, sizeof number));
          return std::nullopt;
        }
        FormatDecimal(real, column.type, &scratch_);
        writer_->Number(scratch_.data(), scratch_.size());
        return std::nullopt;
      }
      writer_->Number(number, FormatCell(real, column, number, sizeof number));
      return std::nullopt;
    }
    case RowSource::kBlob: {
      size_t length;
      const char* bytes = rows->Bytes(index, &length);
      if (length == 0) return writer_->Text("", 0);  // empty, not NULL
      scratch_.clear();
      AppendHex(bytes, length, &scratch_);
      writer_->Number(scratch_.data(), scratch_.size());
      return std::nullopt;
    }
    case RowSource::kText:
    default:
      return WriteText(rows, index, column);
  }
}

DataCheck CellFormatter::WriteText(RowSource* rows, int index, const Column& column) {
  size_t length;
  const char* text = rows->Bytes(index, &length);
  DataCheck kind;
  if (!IsValidUtf8(text, length)) {
    // Bytes that are no character cannot be written as one: each stands for
    // itself as U+FFFD, or '?' where the character set has no such character.
    valid_.clear();
    AppendReplacingInvalidUtf8(text, length, charset_->is_utf8() ? "\xEF\xBF\xBD" : "?",
                               &valid_);
    text = valid_.data();
    length = valid_.size();
    kind = DataErrorKind::kWarningUntranslatable;
  } else if (column.type.kind == ColumnKind::kAny && ReadsAsNumber(text, length)) {
    // Text such as "42" in a column without a type would come back a number.
    kind = DataErrorKind::kWarningUntranslatable;
  }
  if (!charset_->is_utf8()) {
    scratch_.clear();
    if (!charset_->FromUtf8(text, length, &scratch_))
      kind = DataErrorKind::kWarningUntranslatable;
    text = scratch_.data();
    length = scratch_.size();
  }
  DataCheck written = writer_->Text(text, length);
  // What the format cannot write at all outweighs a character set's '?'.
  if (written && !IsWarning(*written)) return written;
  return kind ? kind : written;
}

}  // namespace lspx
