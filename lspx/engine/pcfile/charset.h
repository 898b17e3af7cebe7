// The character set of a PC file and its conversions to and from UTF-8, the text of
// the system. Only character sets that write line ends, blanks, quotes, delimiters,
// letters and digits as their ASCII bytes are taken (UTF-8, ISO-8859-n,
// Windows-125n ...), and none that shifts between states (ISO-2022-JP), so that
// delimiters read the same and every field stands alone. A set with other characters
// at some ASCII bytes (BS 4730 has the pound sign at '#') converts through iconv.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/status.h"
#include "engine/platform/converter.h"

namespace lspx {

bool IsValidUtf8(const char* data, size_t length);
// Appends `data` with each byte that does not belong to a valid UTF-8 sequence
// replaced by `replacement`.
void AppendReplacingInvalidUtf8(const char* data, size_t length, const char* replacement,
                                std::string* out);
// Characters (code points) of valid UTF-8 text.
size_t CountCharacters(const char* data, size_t length);

// One Charset serves one thread at a time; Charsets of the same set on several
// threads are independent (they share only tables whose entries, once read, stay).

class Charset {
 public:
  ~Charset();
  // The character set `name` as iconv knows it; fails for one it does not know or
  // one that is not ASCII-compatible, leaving *charset as it was.
  static Status Open(const std::string& name, std::unique_ptr<Charset>* charset);

  bool is_utf8() const { return utf8_; }
  // Appends the UTF-8 form of `data`; false when the bytes are not valid text of the
  // character set (UTF-8 included), with what came before the fault perhaps appended.
  bool ToUtf8(const char* data, size_t length, std::string* out);
  // Appends `data` (UTF-8) in the character set, all of it: a character it cannot
  // hold is written as '?' and makes the result false.
  bool FromUtf8(const char* data, size_t length, std::string* out);

  // True when the set has one byte for each character, so that conversions go
  // through tables read from iconv (what iconv gives, at a table's cost).
  bool is_single_byte() const { return tables_ != nullptr; }

  struct Tables;

 private:
  Charset() = default;
  bool FromUtf8Table(const char* data, size_t length, std::string* out);

  bool utf8_ = false;
  // A single-byte set's tables: read from iconv once in the process for each set
  // (each character's byte when first met) and shared by every Charset of that set
  // on any thread. The converters below stay each Charset's own (they keep state).
  std::shared_ptr<Tables> tables_;
  std::unique_ptr<Converter> to_utf8_;
  std::unique_ptr<Converter> from_utf8_;
};

}  // namespace lspx
