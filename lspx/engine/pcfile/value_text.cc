/*
 * Converts doubles, 64-bit integers and raw bytes to text and back, holding no state between
 * calls. The reader of reals formats what it parsed and compares, so FormatUntypedReal alone
 * decides which spellings pass. As that output always has a character no integer has, no text
 * passes both untyped readers.
 */
#include "engine/pcfile/value_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "engine/base/ascii.h"

namespace lspx {

size_t FormatReal(double value, char* out) {
  return static_cast<size_t>(std::to_chars(out, out + 32, value).ptr - out);
}

size_t FormatUntypedReal(double value, char* out) {
  size_t length = FormatReal(value, out);
  for (size_t i = 0; i < length; ++i) {
    // A point, an exponent or the letters of "inf" already set the text apart from an integer:
    // "1e+300" stays, "2" becomes "2.0".
    if (out[i] != '-' && (out[i] < '0' || out[i] > '9')) return length;
  }
  out[length++] = '.';
  out[length++] = '0';
  return length;
}

bool ReadUntypedInteger(const char* text, size_t length, int64_t* value) {
  if (length == 0) return false;
  size_t digits = text[0] == '-' ? 1 : 0;
  // Canonical only: "-0", "007" and "+7" are text that a download never writes.
  if (digits == length || text[digits] < '0' || text[digits] > '9') return false;
  // A lone "0" passes; "-0" fails because digits is 1.
  if (text[digits] == '0' && (length > digits + 1 || digits == 1)) return false;
  auto [end, error] = std::from_chars(text, text + length, *value);
  // Refuses 9223372036854775808 as out of range, and "12a" for its unread tail.
  return error == std::errc() && end == text + length;
}

bool ReadUntypedReal(const char* text, size_t length, double* value) {
  if (length == 0 || length > 32) return false;
  auto [end, error] = std::from_chars(text, text + length, *value);
  if (error != std::errc() || end != text + length || std::isnan(*value)) return false;
  char written[40];
  size_t size = FormatUntypedReal(*value, written);
  // "1.50" parses but is written "1.5", so it is refused.
  return size == length && std::equal(written, written + size, text);
}

void AppendHex(const char* bytes, size_t length, std::string* out) {
  static const char kDigits[] = "0123456789ABCDEF";
  for (size_t i = 0; i < length; ++i) {
    // Where char is signed, a byte from 0x80 up would otherwise give a negative index.
    unsigned char byte = static_cast<unsigned char>(bytes[i]);
    out->push_back(kDigits[byte >> 4]);
    out->push_back(kDigits[byte & 15]);
  }
}

bool AppendBytesOfHex(const char* text, size_t length, std::string* out) {
  if (length % 2 != 0) return false;
  size_t start = out->size();
  for (size_t i = 0; i < length; i += 2) {
    int high = HexDigit(text[i]), low = HexDigit(text[i + 1]);
    if (high < 0 || low < 0) {
      // Drops the bytes of earlier pairs, keeping what the caller had.
      out->resize(start);
      return false;
    }
    out->push_back(static_cast<char>(high * 16 + low));
  }
  return true;
}

}  // namespace lspx
