#include "engine/pcfile/charset.h"

#include <atomic>
#include <cstring>
#include <map>
#include <mutex>

#include "engine/base/ascii.h"
#include "engine/pcfile/word_bytes.h"

namespace lspx {

namespace {

// Runs `cd` over all of `data`, appending to `out`, and flushes it: some
// converters hold back a character until they know what follows (CP1258 waits for
// a combining mark), so without the flush a field's last character would be lost.
// On a sequence that cannot be converted, appends `replacement` (when given) and
// goes on after the character; returns false if that happened.
bool Convert(Converter* cd, const char* data, size_t length, std::string* out,
             const char* replacement) {
  bool clean = true;
  const char* in = data;
  size_t in_left = length;
  char buffer[4096];
  cd->Reset();
  while (in_left > 0) {
    char* next = buffer;
    size_t out_left = sizeof buffer;
    Converter::Result result = cd->Convert(&in, &in_left, &next, &out_left);
    out->append(buffer, static_cast<size_t>(next - buffer));
    if (result == Converter::Result::kDone) continue;
    if (result == Converter::Result::kOutputFull) continue;
    clean = false;
    if (replacement == nullptr) return false;
    out->append(replacement);
    // Skip the one UTF-8 character that could not be written.
    size_t skip = 1;
    while (skip < in_left && (static_cast<unsigned char>(in[skip]) & 0xC0) == 0x80)
      ++skip;
    in += skip;
    in_left -= skip;
  }
  for (;;) {
    char* next = buffer;
    size_t out_left = sizeof buffer;
    Converter::Result result = cd->Flush(&next, &out_left);
    out->append(buffer, static_cast<size_t>(next - buffer));
    if (result != Converter::Result::kOutputFull) break;
  }
  return clean;
}

// True when the set shifts between states (ISO-2022-JP, ISO-2022-KR ...): its
// ASCII bytes then also stand inside shifted characters, where the delimiters,
// quotes and markup of a PC file would be read or escaped in the middle of a
// character. Such a set writes plain ASCII in its first state, so only other
// characters show it: a converter that has a shift left to write at the end.
bool IsStateful(Converter* cd) {
  static const char* const kSamples[] = {"\xC3\xA9",     "\xD0\x96",     "\xCE\xB1",
                                         "\xE2\x82\xAC", "\xE6\x97\xA5", "\xED\x95\x9C",
                                         "\xE4\xB8\xAD"};
  for (const char* sample : kSamples) {
    const char* in = sample;
    size_t in_left = std::strlen(sample);
    char buffer[64];
    char* next = buffer;
    size_t out_left = sizeof buffer;
    cd->Reset();
    if (cd->Convert(&in, &in_left, &next, &out_left) != Converter::Result::kDone)
      continue;
    char* converted = next;
    cd->Flush(&next, &out_left);
    if (next != converted) return true;
  }
  return false;
}

}  // namespace

namespace {

// The length of the valid UTF-8 sequence at `p`, or 0 when there is none.
size_t SequenceLength(const unsigned char* p, const unsigned char* end) {
  unsigned char c = *p;
  if (c < 0x80) return 1;
  int needed;
  unsigned char lower = 0x80, upper = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    needed = 1;
  } else if (c >= 0xE0 && c <= 0xEF) {
    needed = 2;
    if (c == 0xE0) lower = 0xA0;
    if (c == 0xED) upper = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    needed = 3;
    if (c == 0xF0) lower = 0x90;
    if (c == 0xF4) upper = 0x8F;
  } else {
    return 0;
  }
  if (end - p <= needed) return 0;
  if (p[1] < lower || p[1] > upper) return 0;
  for (int i = 2; i <= needed; ++i) {
    if ((p[i] & 0xC0) != 0x80) return 0;
  }
  return static_cast<size_t>(needed) + 1;
}

}  // namespace

void AppendReplacingInvalidUtf8(const char* data, size_t length, const char* replacement,
                                std::string* out) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(data);
  const unsigned char* end = p + length;
  while (p < end) {
    size_t size = SequenceLength(p, end);
    if (size == 0) {
      out->append(replacement);
      ++p;
    } else {
      out->append(reinterpret_cast<const char*>(p), size);
      p += size;
    }
  }
}

bool IsValidUtf8(const char* data, size_t length) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(data);
  const unsigned char* end = p + length;
  // Eight bytes at a time, on to the first byte beyond ASCII of each word that
  // has one; then the last few bytes.
  while (end - p >= 8) {
    uint64_t word;
    std::memcpy(&word, p, 8);
    uint64_t high = word & kEveryByteHigh;
    if (high == 0) {
      p += 8;
      continue;
    }
    p += FirstMarked(high);
    size_t size = SequenceLength(p, end);
    if (size == 0) return false;
    p += size;
  }
  while (p < end) {
    if (*p < 0x80) {
      ++p;
      continue;
    }
    size_t size = SequenceLength(p, end);
    if (size == 0) return false;
    p += size;
  }
  return true;
}

size_t CountCharacters(const char* data, size_t length) {
  size_t count = 0;
  for (size_t i = 0; i < length; ++i) {
    if ((static_cast<unsigned char>(data[i]) & 0xC0) != 0x80) ++count;
  }
  return count;
}

struct Charset::Tables {
  // Each byte's character in UTF-8 (none for a byte the set leaves undefined).
  uint8_t decoded_length[256] = {};
  char decoded[256][4] = {};
  // Each character of the Basic Multilingual Plane's byte plus one, -1 where the
  // set has none, 0 until a download first meets the character: then whichever
  // thread meets it asks iconv, for that character alone, and keeps the answer
  // (the same whichever thread it is): reading all 63,000 at once held up the first
  // letter beyond ASCII by some 10 ms.
  std::unique_ptr<std::atomic<int16_t>[]> encoded =
      std::make_unique<std::atomic<int16_t>[]>(0x10000);
};

namespace {

// Asks iconv for each byte alone. The set is single-byte when every byte is a
// whole character or undefined, none waits for what follows (CP1258 holds a letter
// back for a combining mark: such a set keeps to iconv), and none needs a flush.
bool ReadDecoded(Converter* to_utf8, Charset::Tables* tables) {
  for (int byte = 0; byte < 256; ++byte) {
    char in_byte = static_cast<char>(byte);
    const char* in = &in_byte;
    size_t in_left = 1;
    char buffer[16];
    char* next = buffer;
    size_t out_left = sizeof buffer;
    to_utf8->Reset();
    Converter::Result result = to_utf8->Convert(&in, &in_left, &next, &out_left);
    if (result != Converter::Result::kDone) {
      // Not a character of its own: the start of a longer one.
      if (result != Converter::Result::kInvalid) return false;
      if (byte < 0x80) return false;  // ASCII left out: see below
      tables->decoded_length[byte] = 0;
      continue;
    }
    size_t length = static_cast<size_t>(next - buffer);
    char* flushed = next;
    to_utf8->Flush(&next, &out_left);
    if (next != flushed || length == 0 || length > 4 ||
        SequenceLength(reinterpret_cast<unsigned char*>(buffer),
                       reinterpret_cast<unsigned char*>(next)) != length) {
      return false;
    }
    // The tables pass ASCII through as it is: a set that puts other characters
    // there (the pound sign at '#', letters among the controls) keeps to iconv.
    if (byte < 0x80 && (length != 1 || buffer[0] != in_byte)) return false;
    tables->decoded_length[byte] = static_cast<uint8_t>(length);
    std::memcpy(tables->decoded[byte], buffer, length);
  }
  return true;
}

// The entry of the encoded table for one character (its UTF-8 form, 2 or 3 bytes),
// asked of iconv alone: iconv may give one byte to several characters.
int16_t ReadEncoded(Converter* from_utf8, const unsigned char* utf8, size_t length) {
  std::string byte;
  if (Convert(from_utf8, reinterpret_cast<const char*>(utf8), length, &byte, nullptr) &&
      byte.size() == 1) {
    return static_cast<int16_t>(static_cast<unsigned char>(byte[0]) + 1);
  }
  return -1;
}

// The tables of the set `name`, read with `to_utf8` the first time the process
// asks for them; null for a set that is not single-byte.
std::shared_ptr<Charset::Tables> SharedTables(const std::string& name,
                                              Converter* to_utf8) {
  static std::mutex mutex;
  static std::map<std::string, std::shared_ptr<Charset::Tables>> known;
  std::lock_guard<std::mutex> lock(mutex);
  auto found = known.find(name);
  if (found != known.end()) return found->second;
  auto tables = std::make_shared<Charset::Tables>();
  if (!ReadDecoded(to_utf8, tables.get())) tables.reset();
  known.emplace(name, tables);
  return tables;
}

// Whether `name` ends in iconv's options ("//TRANSLIT", "//IGNORE"): glibc reads
// whatever follows a name's second slash as options. Names as iconv --list gives
// them ("437//", "ISO-10646/UTF8/") have nothing there.
bool HasOptions(const std::string& name) {
  size_t first = name.find('/');
  if (first == std::string::npos) return false;
  size_t second = name.find('/', first + 1);
  return second != std::string::npos && second + 1 < name.size();
}

}  // namespace

Charset::~Charset() = default;

Status Charset::Open(const std::string& name, std::unique_ptr<Charset>* charset) {
  std::unique_ptr<Charset> opened(new Charset());
  std::string upper = AsciiUpper(name);
  if (upper == "UTF-8" || upper == "UTF8") {
    opened->utf8_ = true;
    *charset = std::move(opened);
    return Status();
  }
  if (HasOptions(name)) {
    return Status::Failure(FailureKind::kRequestFile,
                           "Charset \"" + name +
                               "\" carries iconv options, which change or leave out "
                               "characters the set cannot hold; name the character set "
                               "alone, so that each such value is reported.");
  }
  if (!Converter::Open("UTF-8", name, &opened->to_utf8_) ||
      !Converter::Open(name, "UTF-8", &opened->from_utf8_)) {
    return Status::Failure(FailureKind::kRequestFile,
                           "Charset \"" + name +
                               "\" is not a character set known here "
                               "(see iconv --list).");
  }
  const char kAscii[] = "\t\r\n \",;=azAZ09\\";
  std::string round;
  if (!opened->FromUtf8(kAscii, sizeof kAscii - 1, &round) || round != kAscii) {
    return Status::Failure(FailureKind::kRequestFile,
                           "Charset \"" + name +
                               "\" does not write ASCII characters as single bytes; "
                               "use UTF-8 or a single-byte character set.");
  }
  if (IsStateful(opened->from_utf8_.get())) {
    return Status::Failure(FailureKind::kRequestFile,
                           "Charset \"" + name +
                               "\" shifts between states, so its ASCII bytes also stand "
                               "inside other characters; use UTF-8 or a character set "
                               "without shifts.");
  }
  opened->tables_ = SharedTables(name, opened->to_utf8_.get());
  *charset = std::move(opened);
  return Status();
}

bool Charset::ToUtf8(const char* data, size_t length, std::string* out) {
  if (utf8_) {
    if (!IsValidUtf8(data, length)) return false;
    out->append(data, length);
    return true;
  }
  if (tables_ == nullptr) return Convert(to_utf8_.get(), data, length, out, nullptr);
  const Tables& tables = *tables_;
  size_t run = 0;
  for (size_t i = 0; i < length; ++i) {
    unsigned char byte = static_cast<unsigned char>(data[i]);
    if (byte < 0x80) continue;  // ASCII stands for itself (ReadDecoded checked it)
    out->append(data + run, i - run);
    run = i + 1;
    if (tables.decoded_length[byte] == 0) return false;
    out->append(tables.decoded[byte], tables.decoded_length[byte]);
  }
  out->append(data + run, length - run);
  return true;
}

bool Charset::FromUtf8(const char* data, size_t length, std::string* out) {
  if (utf8_) {
    out->append(data, length);
    return true;
  }
  if (tables_ == nullptr) return Convert(from_utf8_.get(), data, length, out, "?");
  return FromUtf8Table(data, length, out);
}

bool Charset::FromUtf8Table(const char* data, size_t length, std::string* out) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(data);
  const unsigned char* end = p + length;
  const unsigned char* run = p;
  bool clean = true;
  while (p < end) {
    if (*p < 0x80) {
      ++p;
      continue;
    }
    out->append(reinterpret_cast<const char*>(run), static_cast<size_t>(p - run));
    size_t size = SequenceLength(p, end);
    if (size == 0 || size == 4) {
      // Not UTF-8, or beyond the table's plane: iconv says what becomes of the rest.
      return Convert(from_utf8_.get(), reinterpret_cast<const char*>(p),
                     static_cast<size_t>(end - p), out, "?") &&
             clean;
    }
    uint32_t c = size == 2
                     ? ((p[0] & 0x1Fu) << 6) | (p[1] & 0x3Fu)
                     : ((p[0] & 0x0Fu) << 12) | ((p[1] & 0x3Fu) << 6) | (p[2] & 0x3Fu);
    std::atomic<int16_t>& entry = tables_->encoded[c];
    int16_t byte = entry.load(std::memory_order_relaxed);
    if (byte == 0) {
      byte = ReadEncoded(from_utf8_.get(), p, size);
      entry.store(byte, std::memory_order_relaxed);
    }
    if (byte < 0) {
      out->push_back('?');
      clean = false;
    } else {
      out->push_back(static_cast<char>(byte - 1));
    }
    p += size;
    run = p;
  }
  out->append(reinterpret_cast<const char*>(run), static_cast<size_t>(end - run));
  return clean;
}

}  // namespace lspx
