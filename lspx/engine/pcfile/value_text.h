// The text forms of values that a download writes and an upload reads back, kept
// in one place so that each reads back as what was written.
//
// - Reals: the shortest text that reads back as the same double ("0.1", "1e+300",
//   "-0", "inf", "-inf"). In a column without a declared type, where text that
//   looks like a whole number goes in as an integer, a real that would look like
//   one gets ".0" ("2.0", "-0.0").
// - Integers in a column without a declared type: canonical decimal, no plus sign
//   or leading zeros, within 64 bits.
// - Blobs: two hex digits for each byte, upper case when written, either case read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace lspx {

// Writes `value` at `out` (at least 32 bytes); returns the length.
size_t FormatReal(double value, char* out);
size_t FormatUntypedReal(double value, char* out);

// True, with the value, when `text` is exactly what the download writes for an
// integer, or for a real in a column without a declared type. After false *value
// may hold anything.
bool ReadUntypedInteger(const char* text, size_t length, int64_t* value);
bool ReadUntypedReal(const char* text, size_t length, double* value);

void AppendHex(const char* bytes, size_t length, std::string* out);
// Appends the bytes of an even count of hex digits; false for anything else, with
// *out as it was.
bool AppendBytesOfHex(const char* text, size_t length, std::string* out);

}  // namespace lspx
