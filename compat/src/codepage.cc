// Code page conversions. The ANSI code page is UTF-8, so CP_ACP and CP_UTF8 are the
// same conversion, with Windows' treatment of ill-formed text: U+FFFD for each
// maximal ill-formed subpart of the input and for each unpaired surrogate.
#include <cstring>

#include "compat.h"

namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool IsUtf8CodePage(UINT code_page) {
  return code_page == CP_ACP || code_page == CP_UTF8;
}

// Counts or stores UTF-16 units; stops storing, and fails, when `capacity` is reached.
class WideOutput {
 public:
  WideOutput(LPWSTR buffer, int capacity) : buffer_(buffer), capacity_(capacity) {}
  // Code points above U+FFFF become a surrogate pair: U+1F600 less 0x10000 is 0xF600, whose upper
  // bits give D83D and lower ten bits DE00.
  void Put(char32_t code_point) {
    if (code_point >= 0x10000) {
      code_point -= 0x10000;
      PutUnit(static_cast<WCHAR>(0xD800 + (code_point >> 10)));
      PutUnit(static_cast<WCHAR>(0xDC00 + (code_point & 0x3FF)));
    } else {
      PutUnit(static_cast<WCHAR>(code_point));
    }
  }
  int count() const { return count_; }
  bool overflowed() const { return overflowed_; }

 private:
  void PutUnit(WCHAR unit) {
    // Capacity 0 means count only, and the buffer, which may then be null, is not touched.
    if (capacity_ > 0) {
      if (count_ >= capacity_) {
        overflowed_ = true;
        return;
      }
      buffer_[count_] = unit;
    }
    ++count_;
  }
  LPWSTR buffer_;
  int capacity_;
  int count_ = 0;
  bool overflowed_ = false;
};

// The UTF-8 counterpart of WideOutput, with the same counting mode at capacity 0. After an
// overflow a shorter character may still be stored, but the flag stays set, so the conversion
// fails as a whole.
class NarrowOutput {
 public:
  NarrowOutput(LPSTR buffer, int capacity) : buffer_(buffer), capacity_(capacity) {}
  void Put(char32_t code_point) {
    char bytes[4];
    int length;
    if (code_point < 0x80) {
      bytes[0] = static_cast<char>(code_point);
      length = 1;
    } else if (code_point < 0x800) {
      // The lead byte's high bits tell the length and each later byte carries six bits: U+00FC
      // becomes C3 BC.
      bytes[0] = static_cast<char>(0xC0 | (code_point >> 6));
      bytes[1] = static_cast<char>(0x80 | (code_point & 0x3F));
      length = 2;
    } else if (code_point < 0x10000) {
      bytes[0] = static_cast<char>(0xE0 | (code_point >> 12));
      bytes[1] = static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
      bytes[2] = static_cast<char>(0x80 | (code_point & 0x3F));
      length = 3;
    } else {
      bytes[0] = static_cast<char>(0xF0 | (code_point >> 18));
      bytes[1] = static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
      bytes[2] = static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
      bytes[3] = static_cast<char>(0x80 | (code_point & 0x3F));
      length = 4;
    }
    if (capacity_ > 0) {
      // A character that does not fit whole is not written in part.
      if (count_ + length > capacity_) {
        overflowed_ = true;
        return;
      }
      std::memcpy(buffer_ + count_, bytes, static_cast<size_t>(length));
    }
    count_ += length;
  }
  int count() const { return count_; }
  bool overflowed() const { return overflowed_; }

 private:
  LPSTR buffer_;
  int capacity_;
  int count_ = 0;
  bool overflowed_ = false;
};

// Decodes UTF-8 byte by byte, replacing each maximal ill-formed subpart.
void DecodeUtf8(const unsigned char* text, size_t length, WideOutput* out) {
  // State between bytes: `needed` continuation bytes in the current sequence (0 when a lead byte
  // is expected), `seen` of them so far, and the range allowed for the next one.
  char32_t code_point = 0;
  int needed = 0;
  int seen = 0;
  unsigned char lower = 0x80;
  unsigned char upper = 0xBF;
  size_t i = 0;
  while (i < length) {
    unsigned char byte = text[i];
    if (needed == 0) {
      ++i;
      if (byte <= 0x7F) {
        out->Put(byte);
      } else if (byte >= 0xC2 && byte <= 0xDF) {
        needed = 1;
        code_point = byte & 0x1F;
      } else if (byte >= 0xE0 && byte <= 0xEF) {
        // A smaller second byte after E0 would be an overlong form of a character below U+0800;
        // the F0 case below likewise bars those under U+10000.
        if (byte == 0xE0) lower = 0xA0;
        if (byte == 0xED) upper = 0x9F;  // no encoded surrogates
        needed = 2;
        code_point = byte & 0x0F;
      } else if (byte >= 0xF0 && byte <= 0xF4) {
        if (byte == 0xF0) lower = 0x90;
        if (byte == 0xF4) upper = 0x8F;  // nothing above U+10FFFF
        needed = 3;
        code_point = byte & 0x07;
      } else {
        // A continuation byte with no lead, or a byte that cannot begin a sequence (C0, C1, F5 to
        // FF), is replaced on its own.
        out->Put(kReplacement);
      }
      continue;
    }
    if (byte < lower || byte > upper) {
      // The sequence so far is one ill-formed subpart; this byte starts afresh.
      out->Put(kReplacement);
      // `i` has not moved, so the next round reads this byte as a possible lead: E2 82 41 gives
      // one U+FFFD and then "A", while ED A0 80 gives three U+FFFD.
      needed = seen = 0;
      code_point = 0;
      lower = 0x80;
      upper = 0xBF;
      continue;
    }
    ++i;
    // The narrowed range applies only to the byte right after the lead; later ones may be anything
    // from 80 to BF.
    lower = 0x80;
    upper = 0xBF;
    // For E2 82 AC the value grows from 0x2 to 0x82 to 0x20AC.
    code_point = (code_point << 6) | (byte & 0x3F);
    if (++seen == needed) {
      out->Put(code_point);
      needed = seen = 0;
      code_point = 0;
    }
  }
  // The input ended inside a sequence; the unfinished part counts as one ill-formed subpart.
  if (needed != 0) out->Put(kReplacement);
}

void EncodeUtf8(LPCWCH text, size_t length, NarrowOutput* out) {
  for (size_t i = 0; i < length; ++i) {
    char32_t unit = text[i];
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < length && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      // Reverses the split in WideOutput::Put: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
      // The low half is consumed with it.
      out->Put(0x10000 + ((unit - 0xD800) << 10) + (text[i + 1] - 0xDC00));
      ++i;
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      out->Put(kReplacement);
    } else {
      out->Put(unit);
    }
  }
}

}  // namespace

extern "C" {

int MultiByteToWideChar(UINT code_page, DWORD flags, LPCCH text, int length,
                        LPWSTR buffer, int capacity) {
  // An empty input is an error, and any other yields at least one unit, so a result of 0 always
  // means failure.
  if (!IsUtf8CodePage(code_page) || text == nullptr || length == 0 || length < -1 ||
      capacity < 0 || (capacity > 0 && buffer == nullptr)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (flags != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // With -1 the terminator is converted and counted as well; with an explicit length none is added
  // to the output.
  size_t bytes = length == -1 ? std::strlen(text) + 1 : static_cast<size_t>(length);
  WideOutput out(buffer, capacity);
  DecodeUtf8(reinterpret_cast<const unsigned char*>(text), bytes, &out);
  // On overflow the buffer may already hold the beginning of the text, although the call returns
  // 0.
  if (out.overflowed()) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  return out.count();
}

int WideCharToMultiByte(UINT code_page, DWORD flags, LPCWCH text, int length,
                        LPSTR buffer, int capacity, LPCCH default_char,
                        LPBOOL used_default) {
  // Besides a default character, a request to learn whether one was used is refused, and so are
  // any flags.
  if (!IsUtf8CodePage(code_page) || text == nullptr || length == 0 || length < -1 ||
      capacity < 0 || (capacity > 0 && buffer == nullptr) || flags != 0 ||
      default_char != nullptr || used_default != nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  size_t units = length == -1 ? static_cast<size_t>(lstrlenW(text)) + 1
                              : static_cast<size_t>(length);
  NarrowOutput out(buffer, capacity);
  EncodeUtf8(text, units, &out);
  if (out.overflowed()) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  return out.count();
}

int lstrlenW(LPCWSTR text) {
  // Null gives 0 here, but WideCharToMultiByte rejects a null text before it asks for the length.
  if (text == nullptr) return 0;
  int length = 0;
  while (text[length] != 0) ++length;
  return length;
}

}  // extern "C"
