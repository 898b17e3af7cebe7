// The converter through the Windows code pages: from the one set to UTF-16 with
// MultiByteToWideChar, then to the other with WideCharToMultiByte. Nothing is
// replaced unseen: input that is no character of its set fails (MB_ERR_INVALID_CHARS),
// and a character the target set cannot hold fails too, where Windows would write a
// default character or a "best fit" look-alike (each result is read back and must
// give the same characters).
//
// The sets are named as on Linux, in one table of names and code page numbers.
#include "engine/platform/converter.h"

#include <cstring>
#include <string>

#include "engine/platform/windows/win32.h"

namespace lspx {

namespace {

constexpr UINT kUtf16Le = 1200;  // not a code page of the conversion calls: done here
constexpr UINT kUtf16Be = 1201;

struct CodePage {
  const char* name;
  UINT number;
};

// The names iconv knows for the sets Windows has. A name not here is refused as
// unknown, as iconv refuses one it does not know.
constexpr CodePage kCodePages[] = {
    {"UTF-8", CP_UTF8},
    {"UTF8", CP_UTF8},
    {"UTF-16LE", kUtf16Le},
    {"UTF-16BE", kUtf16Be},
    {"US-ASCII", 20127},
    {"ASCII", 20127},
    {"ANSI_X3.4-1968", 20127},
    {"ISO-8859-1", 28591},
    {"ISO8859-1", 28591},
    {"ISO_8859-1", 28591},
    {"LATIN1", 28591},
    {"L1", 28591},
    {"ISO-8859-2", 28592},
    {"ISO8859-2", 28592},
    {"LATIN2", 28592},
    {"ISO-8859-3", 28593},
    {"ISO8859-3", 28593},
    {"LATIN3", 28593},
    {"ISO-8859-4", 28594},
    {"ISO8859-4", 28594},
    {"LATIN4", 28594},
    {"ISO-8859-5", 28595},
    {"ISO8859-5", 28595},
    {"CYRILLIC", 28595},
    {"ISO-8859-6", 28596},
    {"ISO8859-6", 28596},
    {"ARABIC", 28596},
    {"ISO-8859-7", 28597},
    {"ISO8859-7", 28597},
    {"GREEK", 28597},
    {"ISO-8859-8", 28598},
    {"ISO8859-8", 28598},
    {"HEBREW", 28598},
    {"ISO-8859-9", 28599},
    {"ISO8859-9", 28599},
    {"LATIN5", 28599},
    {"ISO-8859-13", 28603},
    {"ISO8859-13", 28603},
    {"LATIN7", 28603},
    {"ISO-8859-15", 28605},
    {"ISO8859-15", 28605},
    {"LATIN-9", 28605},
    {"CP1250", 1250},
    {"WINDOWS-1250", 1250},
    {"CP1251", 1251},
    {"WINDOWS-1251", 1251},
    {"CP1252", 1252},
    {"WINDOWS-1252", 1252},
    {"CP1253", 1253},
    {"WINDOWS-1253", 1253},
    {"CP1254", 1254},
    {"WINDOWS-1254", 1254},
    {"CP1255", 1255},
    {"WINDOWS-1255", 1255},
    {"CP1256", 1256},
    {"WINDOWS-1256", 1256},
    {"CP1257", 1257},
    {"WINDOWS-1257", 1257},
    {"CP1258", 1258},
    {"WINDOWS-1258", 1258},
    {"CP437", 437},
    {"IBM437", 437},
    {"437", 437},
    {"CP850", 850},
    {"IBM850", 850},
    {"850", 850},
    {"CP852", 852},
    {"IBM852", 852},
    {"CP855", 855},
    {"IBM855", 855},
    {"CP857", 857},
    {"IBM857", 857},
    {"CP858", 858},
    {"IBM858", 858},
    {"CP860", 860},
    {"IBM860", 860},
    {"CP861", 861},
    {"IBM861", 861},
    {"CP862", 862},
    {"IBM862", 862},
    {"CP863", 863},
    {"IBM863", 863},
    {"CP864", 864},
    {"IBM864", 864},
    {"CP865", 865},
    {"IBM865", 865},
    {"CP866", 866},
    {"IBM866", 866},
    {"CP869", 869},
    {"IBM869", 869},
    {"CP874", 874},
    {"WINDOWS-874", 874},
    {"KOI8-R", 20866},
    {"KOI8-U", 21866},
    {"MACINTOSH", 10000},
    {"MAC", 10000},
    {"SHIFT_JIS", 932},
    {"SHIFT-JIS", 932},
    {"SJIS", 932},
    {"CP932", 932},
    {"EUC-JP", 20932},
    {"GBK", 936},
    {"CP936", 936},
    {"GB2312", 936},
    {"EUC-CN", 936},
    {"GB18030", 54936},
    {"BIG5", 950},
    {"BIG-5", 950},
    {"CP950", 950},
    {"EUC-KR", 949},
    {"CP949", 949},
    {"UHC", 949},
    {"EBCDIC-US", 37},
    {"IBM037", 37},
    {"CP037", 37},
    {"ISO-2022-JP", 50220},
    {"ISO-2022-JP-2", 50221},
    {"ISO-2022-KR", 50225},
    {"ISO-2022-CN", 50227},
    {"ISO-2022-CN-EXT", 50229},
    {"HZ", 52936},
    {"HZ-GB-2312", 52936},
};

// The sets that shift between states: each call of WideCharToMultiByte ends back
// in the first state, and that shift back is what Flush writes.
struct Shift {
  UINT number;
  const char* back;
};
constexpr Shift kShifts[] = {{50220, "\x1B(B"}, {50221, "\x1B(B"}, {50222, "\x1B(B"},
                             {50225, "\x0F"},   {50227, "\x0F"},   {50229, "\x0F"},
                             {52936, "~}"}};

// Code pages whose calls take no flags but MB_ERR_INVALID_CHARS (54936 only).
bool TakesNoFlags(UINT number) {
  return (number >= 50220 && number <= 50229) || number == 52936 || number == 54936 ||
         (number >= 57002 && number <= 57011) || number == 65000 || number == 42;
}

bool SameName(const char* a, const std::string& b) {
  size_t length = std::strlen(a);
  if (length != b.size()) return false;
  for (size_t i = 0; i < length; ++i) {
    char c = b[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (a[i] != c) return false;
  }
  return true;
}

bool Lookup(const std::string& name, UINT* number) {
  for (const CodePage& page : kCodePages) {
    if (SameName(page.name, name)) {
      *number = page.number;
      return page.number == kUtf16Le || page.number == kUtf16Be ||
             IsValidCodePage(page.number) != 0;
    }
  }
  return false;
}

const char* ShiftBack(UINT number) {
  for (const Shift& shift : kShifts) {
    if (shift.number == number) return shift.back;
  }
  return nullptr;
}

struct State {
  UINT from = 0;
  UINT to = 0;
  UINT max_char = 1;            // bytes in the longest character of `from`
  const char* shift = nullptr;  // `to`'s shift back to its first state, if it shifts
  bool shifted = false;         // that shift is held back for Flush
  std::wstring wide;
  std::wstring check;
};

State* StateOf(void* handle) { return static_cast<State*>(handle); }

// The length of the character of `from` at `p`, of `left` bytes: 0 when the input
// ends inside it. A byte that starts none counts as one, which then fails.
size_t CharLength(const State& state, const unsigned char* p, size_t left) {
  size_t length = 1;
  if (state.from == CP_UTF8) {
    if (*p >= 0xC2 && *p <= 0xDF) length = 2;
    if (*p >= 0xE0 && *p <= 0xEF) length = 3;
    if (*p >= 0xF0 && *p <= 0xF4) length = 4;
    for (size_t i = 1; i < length && i < left; ++i) {
      if ((p[i] & 0xC0) != 0x80) return 1;
    }
  } else if (state.from == kUtf16Le || state.from == kUtf16Be) {
    if (left < 2) return 0;
    unsigned char high = state.from == kUtf16Le ? p[1] : p[0];
    length = high >= 0xD8 && high <= 0xDB ? 4 : 2;
  } else if (state.from == 54936) {
    if (*p >= 0x81 && *p <= 0xFE) {
      if (left < 2) return 0;
      length = p[1] >= 0x30 && p[1] <= 0x39 ? 4 : 2;
    }
  } else if (state.max_char == 2) {
    if (IsDBCSLeadByteEx(state.from, *p)) length = 2;
  } else if (state.max_char > 2) {
    length = left;  // a shifting set: taken whole
  }
  return length <= left ? length : 0;
}

bool ToWide(State* state, const char* in, size_t length, std::wstring* wide) {
  wide->clear();
  if (state->from == kUtf16Le || state->from == kUtf16Be) {
    if (length % 2 != 0) return false;
    for (size_t i = 0; i < length; i += 2) {
      unsigned char a = static_cast<unsigned char>(in[i]);
      unsigned char b = static_cast<unsigned char>(in[i + 1]);
      wide->push_back(
          static_cast<wchar_t>(state->from == kUtf16Le ? a | (b << 8) : (a << 8) | b));
    }
    // Surrogates only in pairs, as iconv takes them.
    for (size_t i = 0; i < wide->size(); ++i) {
      wchar_t c = (*wide)[i];
      if (c >= 0xD800 && c <= 0xDBFF && i + 1 < wide->size() &&
          (*wide)[i + 1] >= 0xDC00 && (*wide)[i + 1] <= 0xDFFF) {
        ++i;
      } else if (c >= 0xD800 && c <= 0xDFFF) {
        return false;
      }
    }
    return true;
  }
  DWORD flags =
      TakesNoFlags(state->from) && state->from != 54936 ? 0 : MB_ERR_INVALID_CHARS;
  int size =
      MultiByteToWideChar(state->from, flags, in, static_cast<int>(length), nullptr, 0);
  if (size <= 0) return false;
  wide->resize(static_cast<size_t>(size));
  return MultiByteToWideChar(state->from, flags, in, static_cast<int>(length),
                             wide->data(), size) == size;
}

// Appends `wide` in `to` to *out; false when a character has no place in it.
bool FromWide(State* state, const std::wstring& wide, std::string* out) {
  if (state->to == kUtf16Le || state->to == kUtf16Be) {
    for (wchar_t c : wide) {
      char low = static_cast<char>(c & 0xFF), high = static_cast<char>((c >> 8) & 0xFF);
      out->push_back(state->to == kUtf16Le ? low : high);
      out->push_back(state->to == kUtf16Le ? high : low);
    }
    return true;
  }
  const wchar_t* data = wide.data();
  int length = static_cast<int>(wide.size());
  bool utf8 = state->to == CP_UTF8;
  DWORD flags =
      utf8 ? WC_ERR_INVALID_CHARS : (TakesNoFlags(state->to) ? 0 : WC_NO_BEST_FIT_CHARS);
  BOOL defaulted = FALSE;
  BOOL* used = utf8 || state->to == 65000 ? nullptr : &defaulted;
  int size =
      WideCharToMultiByte(state->to, flags, data, length, nullptr, 0, nullptr, used);
  if (size <= 0 || defaulted) return false;
  size_t base = out->size();
  out->resize(base + static_cast<size_t>(size));
  if (WideCharToMultiByte(state->to, flags, data, length, out->data() + base, size,
                          nullptr, used) != size ||
      defaulted) {
    out->resize(base);
    return false;
  }
  if (utf8) return true;
  // Read back: a character written as another ("best fit") or as the default shows.
  int back = MultiByteToWideChar(state->to, 0, out->data() + base, size, nullptr, 0);
  state->check.resize(back > 0 ? static_cast<size_t>(back) : 0);
  if (back <= 0 ||
      MultiByteToWideChar(state->to, 0, out->data() + base, size, state->check.data(),
                          back) != back ||
      state->check != wide) {
    out->resize(base);
    return false;
  }
  return true;
}

// Converts `length` bytes of whole characters, appending to *out; for a shifting
// target, the shift back at the end is held for Flush.
bool Translate(State* state, const char* in, size_t length, std::string* out) {
  if (!ToWide(state, in, length, &state->wide)) return false;
  std::string bytes;
  if (!FromWide(state, state->wide, &bytes)) return false;
  if (state->shift != nullptr) {
    size_t back = std::strlen(state->shift);
    if (bytes.size() >= back &&
        bytes.compare(bytes.size() - back, back, state->shift) == 0) {
      bytes.resize(bytes.size() - back);
      state->shifted = true;
    }
  }
  out->append(bytes);
  return true;
}

}  // namespace

Converter::~Converter() { delete StateOf(handle_); }

bool Converter::Open(const std::string& to, const std::string& from,
                     std::unique_ptr<Converter>* converter) {
  auto state = std::make_unique<State>();
  if (!Lookup(to, &state->to) || !Lookup(from, &state->from)) return false;
  if (state->from != kUtf16Le && state->from != kUtf16Be) {
    CPINFO info;
    if (!GetCPInfo(state->from, &info)) return false;
    state->max_char = info.MaxCharSize;
  }
  state->shift = ShiftBack(state->to);
  converter->reset(new Converter(state.release()));
  return true;
}

void Converter::Reset() { StateOf(handle_)->shifted = false; }

Converter::Result Converter::Convert(const char** in, size_t* in_left, char** out,
                                     size_t* out_left) {
  State* state = StateOf(handle_);
  const unsigned char* start = reinterpret_cast<const unsigned char*>(*in);
  // The whole characters at once, where they convert and fit.
  size_t whole = 0;
  while (whole < *in_left) {
    size_t length = CharLength(*state, start + whole, *in_left - whole);
    if (length == 0) break;
    whole += length;
  }
  std::string bytes;
  bool shifted = state->shifted;
  if (whole > 0 && Translate(state, *in, whole, &bytes) && bytes.size() <= *out_left) {
    std::memcpy(*out, bytes.data(), bytes.size());
    *out += bytes.size();
    *out_left -= bytes.size();
    *in += whole;
    *in_left -= whole;
    return *in_left == 0 ? Result::kDone : Result::kIncomplete;
  }
  // Else one character at a time, to stop just before the one that fails or does
  // not fit.
  state->shifted = shifted;
  while (*in_left > 0) {
    size_t length =
        CharLength(*state, reinterpret_cast<const unsigned char*>(*in), *in_left);
    if (length == 0) return Result::kIncomplete;
    bytes.clear();
    bool was_shifted = state->shifted;
    if (!Translate(state, *in, length, &bytes)) return Result::kInvalid;
    if (bytes.size() > *out_left) {
      state->shifted = was_shifted;
      return Result::kOutputFull;
    }
    std::memcpy(*out, bytes.data(), bytes.size());
    *out += bytes.size();
    *out_left -= bytes.size();
    *in += length;
    *in_left -= length;
  }
  return Result::kDone;
}

Converter::Result Converter::Flush(char** out, size_t* out_left) {
  State* state = StateOf(handle_);
  if (!state->shifted) return Result::kDone;
  size_t length = std::strlen(state->shift);
  if (length > *out_left) return Result::kOutputFull;
  std::memcpy(*out, state->shift, length);
  *out += length;
  *out_left -= length;
  state->shifted = false;
  return Result::kDone;
}

}  // namespace lspx
