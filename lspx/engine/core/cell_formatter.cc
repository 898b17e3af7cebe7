#include "engine/core/cell_formatter.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/pcfile/value_text.h"

namespace lspx {

namespace {

constexpr double kPowers[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                              1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool ReadsAsNumber(const char* text, size_t length) {
  int64_t integer;
  double real;
  return ReadUntypedInteger(text, length, &integer) ||
         ReadUntypedReal(text, length, &real);
}

// Whether `value` is a decimal of at most the column's scale digits after the
// point and its precision in all, small enough that value * 10^scale is a whole
// number below 10^14: then
// *whole is that number, and an upload of its digits computes whole / 10^scale, the
// double nearest the decimal, which is `value` again. Its shortest digits are then
// the same, padded with zeros. -0 keeps its sign in FormatDecimal only.
bool ScaledExactly(double value, const ColumnType& type, int64_t* whole) {
  if (type.precision == 0 || type.scale > 15 ||
      !(std::fabs(value) < 1e14 / kPowers[type.scale]) ||
      (value == 0 && std::signbit(value))) {
    return false;
  }
  *whole = std::llround(value * kPowers[type.scale]);
  // Within the column's whole digits too, so that an upload keeps it.
  if (type.precision <= 15 &&
      std::fabs(static_cast<double>(*whole)) >= kPowers[type.precision])
    return false;
  return static_cast<double>(*whole) / kPowers[type.scale] == value;
}

// A decimal's shortest digits, which give back exactly what an upload stored (at
// most 15 significant digits), in plain notation, padded to the column's scale:
// 725842.50, 150000000000000000000.000. More fraction digits than the scale are
// all written (23.7881 in NUMERIC(10,2)): the value as it is stored.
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
  if (fraction >= scale) return;
  if (dot == std::string::npos) *out += '.';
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

// whole / 10^scale with exactly `scale` digits after the point (whole below 10^15,
// scale at most 15), copied in two pieces rather than byte by byte.
size_t FormatScaled(int64_t whole, int scale, char* out) {
  uint64_t magnitude =
      whole < 0 ? 0 - static_cast<uint64_t>(whole) : static_cast<uint64_t>(whole);
  // The digits after a run of zeros, which pads them to at least one digit before
  // the point: 0.05, not .05.
  constexpr size_t kZeros = 16;
  char digits[kZeros + 24];
  std::memset(digits, '0', kZeros);
  size_t count = static_cast<size_t>(
      std::to_chars(digits + kZeros, digits + sizeof digits, magnitude).ptr -
      (digits + kZeros));
  size_t points = static_cast<size_t>(scale);
  size_t total = count < points + 1 ? points + 1 : count;
  const char* first = digits + kZeros + count - total;
  char* p = out;
  if (whole < 0) *p++ = '-';
  size_t before = total - points;
  std::memcpy(p, first, before);
  p += before;
  if (points > 0) {
    *p++ = '.';
    std::memcpy(p, first + before, points);
    p += points;
  }
  return static_cast<size_t>(p - out);
}

// A server's text of a numeric that keeps every digit, which an upload takes back
// as it is: [-]digits[.digits] without leading zeros, within the column's digits.
bool IsServerDecimal(const char* text, size_t length, const ColumnType& type) {
  size_t i = length > 0 && text[0] == '-' ? 1 : 0;
  size_t first = i, whole = 0, fraction = 0;
  bool zero = true;
  for (; i < length && IsDigit(text[i]); ++i, ++whole) zero = zero && text[i] == '0';
  if (i < length && text[i] == '.') {
    for (++i; i < length && IsDigit(text[i]); ++i, ++fraction)
      zero = zero && text[i] == '0';
    if (fraction == 0) return false;
  }
  if (i != length || whole == 0 || (whole > 1 && text[first] == '0') ||
      (first > 0 && zero)) {
    return false;
  }
  if (type.precision == 0) return true;
  size_t digits = text[first] == '0' ? 0 : whole;
  return fraction == static_cast<size_t>(type.scale) &&
         digits <= static_cast<size_t>(type.precision - type.scale);
}

// What an upload would make of the cell, where that is known without reading the
// text `written` again.
enum class Known { kNot, kSame, kRounded };

Known KnownComingBack(const RowSource::Cell& value, const ColumnType& type,
                      std::string_view written) {
  RowSource::CellKind cell = value.kind;
  // A plain enum, not a DataCheck through a pointer: a byte-wise store of that,
  // read back whole, stalls every cell.
  auto known = [](bool is) { return is ? Known::kSame : Known::kNot; };
  switch (type.kind) {
    case ColumnKind::kAny:
      // Untyped forms read back as they were written; text that would read as a
      // number is a warning of WriteText's.
      return Known::kSame;
    case ColumnKind::kText:
      return known(
          cell == RowSource::kText &&
          (type.length == 0 || written.size() <= static_cast<size_t>(type.length)));
    case ColumnKind::kInteger: {
      if (cell != RowSource::kInteger) return Known::kNot;
      return value.integer < type.min || value.integer > type.max ? Known::kRounded
                                                                  : Known::kSame;
    }
    case ColumnKind::kReal:
      return known(cell == RowSource::kReal && !type.single &&
                   (type.specials || !std::isnan(value.real)));
    case ColumnKind::kDecimal:
      return known(cell == RowSource::kText && type.exact &&
                   IsServerDecimal(written.data(), written.size(), type));
    case ColumnKind::kDate:
    case ColumnKind::kTimestamp: {
      // Text that reads as a day or a time is kept as it is; what reads so has no
      // blanks that an upload would trim.
      CalendarText calendar;
      return known(cell == RowSource::kText &&
                   ReadCalendarText(written, type.kind == ColumnKind::kTimestamp,
                                    type.specials, &calendar));
    }
    default:
      return Known::kNot;
  }
}

// Whether `value`, what an upload made of the text `written` (its text in `arena`),
// is the cell's value: the same number, or text kept as the same bytes.
bool SameValue(const RowSource::Cell& cell, const Value& value, std::string_view arena,
               std::string_view written) {
  if (cell.kind == RowSource::kInteger) {
    int64_t integer = cell.integer;
    return (value.kind == Value::kInteger && value.integer == integer) ||
           (value.kind == Value::kReal && value.real == static_cast<double>(integer));
  }
  if (cell.kind == RowSource::kReal) {
    double real = cell.real;
    return (value.kind == Value::kReal &&
            (value.real == real || (std::isnan(value.real) && std::isnan(real)))) ||
           (value.kind == Value::kInteger && static_cast<double>(value.integer) == real);
  }
  // Text kept as text: the same bytes (a date's blanks, say, would be dropped).
  if (value.kind == Value::kText)
    return arena.substr(value.offset, value.length) == written;
  return true;
}

}  // namespace

DataCheck CellFormatter::Write(const RowSource::Cell& value, const Column& column) {
  RowSource::CellKind cell = value.kind;
  DataCheck kind = WriteValue(value, column);
  // A value that a BLOB column holds, or a blob that another column holds, goes
  // out as it is but would come back as another kind of value.
  bool blob_column = column.type.kind == ColumnKind::kBlob;
  if (cell != RowSource::kNull && (cell == RowSource::kBlob) != blob_column && !kind) {
    return DataErrorKind::kWarningUntranslatable;
  }
  if (kind || cell == RowSource::kNull || cell == RowSource::kBlob) return kind;
  return ComesBack(value, column);
}

void CellFormatter::WriteNumber(const char* text, size_t length) {
  written_ = text;
  written_length_ = length;
  writer_->Number(text, length);
}

DataCheck CellFormatter::WriteValue(const RowSource::Cell& cell, const Column& column) {
  reads_back_ = false;
  switch (cell.kind) {
    case RowSource::kNull:
      writer_->Null();
      return std::nullopt;
    case RowSource::kInteger: {
      auto end = std::to_chars(number_, number_ + sizeof number_, cell.integer).ptr;
      size_t length = static_cast<size_t>(end - number_);
      if (column.type.kind == ColumnKind::kDecimal && column.type.scale > 0) {
        // A whole number in a decimal column keeps the column's scale.
        number_[length++] = '.';
        for (int i = 0; i < column.type.scale && length < sizeof number_; ++i) {
          number_[length++] = '0';
        }
      }
      WriteNumber(number_, length);
      return std::nullopt;
    }
    case RowSource::kReal: {
      double real = cell.real;
      if (column.type.kind == ColumnKind::kDecimal && std::isfinite(real)) {
        int64_t whole;
        if (ScaledExactly(real, column.type, &whole)) {
          reads_back_ = true;
          WriteNumber(number_, FormatScaled(whole, column.type.scale, number_));
          return std::nullopt;
        }
        FormatDecimal(real, column.type, &scratch_);
        WriteNumber(scratch_.data(), scratch_.size());
        return std::nullopt;
      }
      WriteNumber(number_, FormatCell(real, column, number_, sizeof number_));
      return std::nullopt;
    }
    case RowSource::kBlob: {
      if (cell.length == 0) return writer_->Text("", 0);  // empty, not NULL
      scratch_.clear();
      AppendHex(cell.bytes, cell.length, &scratch_);
      writer_->Number(scratch_.data(), scratch_.size());
      return std::nullopt;
    }
    case RowSource::kText:
    default:
      return WriteText(cell, column);
  }
}

DataCheck CellFormatter::WriteText(const RowSource::Cell& cell, const Column& column) {
  size_t length = cell.length;
  const char* text = cell.bytes;
  DataCheck kind;
  written_ = text;
  written_length_ = length;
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

DataCheck CellFormatter::ComesBack(const RowSource::Cell& cell, const Column& column) {
  if (reads_back_) return std::nullopt;
  std::string_view written(written_, written_length_);
  switch (KnownComingBack(cell, column.type, written)) {
    case Known::kSame:
      return std::nullopt;
    case Known::kRounded:
      return DataErrorKind::kWarningRounding;
    case Known::kNot:
      break;
  }
  // Otherwise the upload's own check of the text that was written decides.
  arena_.clear();
  Value value;
  DataCheck found = ConvertField(column, written_, written_length_, &arena_, &value);
  if (found) return AsWarning(*found);
  if (SameValue(cell, value, arena_, written)) return std::nullopt;
  return DataErrorKind::kWarningUntranslatable;
}

}  // namespace lspx
