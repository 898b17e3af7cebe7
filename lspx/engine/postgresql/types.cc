#include "engine/postgresql/types.h"

#include <charconv>
#include <cstring>

#include "engine/base/ascii.h"
#include "engine/pcfile/value_text.h"

namespace lspx {

namespace {

ColumnType OfKind(ColumnKind kind) {
  ColumnType type;
  type.kind = kind;
  return type;
}

// A kind that takes the server's special values (infinity, NaN) too.
ColumnType KindWithSpecials(ColumnKind kind) {
  ColumnType type = OfKind(kind);
  type.specials = true;
  return type;
}

ColumnType IntegerType(int64_t min, int64_t max) {
  ColumnType type = OfKind(ColumnKind::kInteger);
  type.min = min;
  type.max = max;
  return type;
}

// numeric(p,s) from its modifier, ((p << 16) | s) + 4, s in 11 bits with 0x400 its
// sign; a modifier below 4 is numeric without digits.
ColumnType NumericType(int32_t type_modifier) {
  ColumnType type = KindWithSpecials(ColumnKind::kDecimal);
  type.exact = true;
  if (type_modifier < 4) return type;
  int32_t digits = type_modifier - 4;
  int precision = (digits >> 16) & 0xffff;
  int scale = digits & 0x7ff;
  // A negative scale (PostgreSQL 15's numeric(p,-s)) is left to the server.
  if ((digits & 0x400) == 0 && precision > 0 && scale <= precision) {
    type.precision = precision;
    type.scale = scale;
  }
  return type;
}

// COPY's one-letter escapes, each letter followed by the byte it stands for.
constexpr char kLetterEscapes[] = "t\tn\nr\rb\bf\fv\v";

// The byte that \letter stands for; 0 when it is no one-letter escape.
char LetterEscape(char letter) {
  for (size_t i = 0; i + 1 < sizeof kLetterEscapes; i += 2) {
    if (kLetterEscapes[i] == letter) return kLetterEscapes[i + 1];
  }
  return 0;
}

void AppendEscaped(const char* text, size_t length, std::string* out) {
  // Runs without a character to escape go in whole: most text has none.
  size_t start = 0;
  for (size_t i = 0; i < length; ++i) {
    char c = text[i];
    if (c != '\\' && c != '\t' && c != '\n' && c != '\r') continue;
    out->append(text + start, i - start);
    out->push_back('\\');
    out->push_back(c == '\\' ? '\\' : c == '\t' ? 't' : c == '\n' ? 'n' : 'r');
    start = i + 1;
  }
  out->append(text + start, length - start);
}

}  // namespace

PgCell PgCellOf(uint32_t type_oid) {
  switch (type_oid) {
    case kInt2Oid:
    case kInt4Oid:
    case kInt8Oid:
      return PgCell::kInteger;
    case kFloat4Oid:
    case kFloat8Oid:
      return PgCell::kReal;
    case kBoolOid:
      return PgCell::kBoolean;
    case kByteaOid:
      return PgCell::kBytes;
    default:
      return PgCell::kText;  // numerics stay exactly as the server writes them
  }
}

ColumnType PgColumnType(uint32_t type_oid, int32_t type_modifier) {
  switch (type_oid) {
    case kInt2Oid:
      return IntegerType(INT16_MIN, INT16_MAX);
    case kInt4Oid:
      return IntegerType(INT32_MIN, INT32_MAX);
    case kInt8Oid:
      return IntegerType(INT64_MIN, INT64_MAX);
    case kNumericOid:
      return NumericType(type_modifier);
    case kFloat4Oid:
    case kFloat8Oid: {
      ColumnType type = KindWithSpecials(ColumnKind::kReal);
      type.single = type_oid == kFloat4Oid;
      return type;
    }
    case kBpcharOid:
    case kVarcharOid: {
      ColumnType type = OfKind(ColumnKind::kText);
      if (type_modifier > 4) type.length = type_modifier - 4;
      return type;
    }
    case kDateOid:
      return KindWithSpecials(ColumnKind::kDate);
    case kTimestampOid:
      return KindWithSpecials(ColumnKind::kTimestamp);
    case kBoolOid:
      return OfKind(ColumnKind::kBoolean);
    case kByteaOid:
      return OfKind(ColumnKind::kBlob);
    default:
      // text, and any other type, which goes as text for the server to check.
      return OfKind(ColumnKind::kText);
  }
}

size_t UnescapeCopyText(char* text, size_t length) {
  // Most fields have no escape: nothing moves before the first backslash.
  const char* first = static_cast<const char*>(std::memchr(text, '\\', length));
  if (first == nullptr) return length;
  size_t out = static_cast<size_t>(first - text);
  for (size_t i = out; i < length; ++i) {
    char c = text[i];
    if (c != '\\' || i + 1 == length) {
      text[out++] = c;
      continue;
    }
    c = text[++i];
    if (char control = LetterEscape(c); control != 0) {
      text[out++] = control;
    } else if (c == 'x') {
      int value = 0, digits = 0, digit;
      while (digits < 2 && i + 1 < length && (digit = HexDigit(text[i + 1])) >= 0) {
        value = value * 16 + digit;
        ++digits;
        ++i;
      }
      text[out++] = digits > 0 ? static_cast<char>(value) : 'x';
    } else if (c >= '0' && c <= '7') {
      int value = c - '0';
      for (int digits = 1;
           digits < 3 && i + 1 < length && text[i + 1] >= '0' && text[i + 1] <= '7';
           ++digits) {
        value = value * 8 + (text[++i] - '0');
      }
      text[out++] = static_cast<char>(value);
    } else {
      text[out++] = c;  // \\ and any other character stand for themselves
    }
  }
  return out;
}

bool ReadPgCell(PgCell cell, const char* text, size_t length, PgValue* value) {
  const char* end = text + length;
  switch (cell) {
    case PgCell::kInteger: {
      auto [stop, error] = std::from_chars(text, end, value->integer);
      return error == std::errc() && stop == end;
    }
    case PgCell::kReal: {
      // The server writes Infinity, -Infinity and NaN, which from_chars reads too.
      auto [stop, error] = std::from_chars(text, end, value->real);
      return error == std::errc() && stop == end;
    }
    case PgCell::kBoolean:
      if (length != 1 || (*text != 't' && *text != 'f')) return false;
      value->bytes = *text == 't' ? "true" : "false";
      return true;
    case PgCell::kBytes:
      // bytea_output = hex: \x and two digits for each byte.
      value->bytes.clear();
      return length >= 2 && text[0] == '\\' && text[1] == 'x' &&
             AppendBytesOfHex(text + 2, length - 2, &value->bytes);
    case PgCell::kText:
    default:
      return true;
  }
}

void AppendCopyValue(const Value& value, std::string_view arena, PgCell cell,
                     std::string* out) {
  char number[400];
  switch (value.kind) {
    case Value::kNull:
      out->append("\\N");
      return;
    case Value::kInteger:
      if (cell == PgCell::kBoolean) {
        out->push_back(value.integer != 0 ? 't' : 'f');
        return;
      }
      out->append(number,
                  std::to_chars(number, number + sizeof number, value.integer).ptr);
      return;
    case Value::kReal:
      // The shortest text that reads back as the same double; the server reads
      // "inf" and "nan" too.
      out->append(number, FormatReal(value.real, number));
      return;
    case Value::kText:
      AppendEscaped(arena.data() + value.offset, value.length, out);
      return;
    case Value::kBlob:
      // bytea's hex form, its backslash escaped for COPY.
      out->append("\\\\x");
      AppendHex(arena.data() + value.offset, value.length, out);
      return;
  }
}

}  // namespace lspx
