// The code-page conversions that every command-line byte goes through: any bytes
// as ANSI (UTF-8) text, and the same bytes as UTF-16 code units.
#include <cstdint>
#include <cstring>
#include <vector>

#include "compat.h"

namespace {

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

// Converts with a size query first, as the program does; checks that both calls
// agree and that a buffer one unit short is refused without writing past it.
std::vector<WCHAR> ToWide(const char* text, int length) {
  int units = MultiByteToWideChar(CP_ACP, 0, text, length, nullptr, 0);
  Check(units >= 0 && (length == 0 || units > 0));
  std::vector<WCHAR> wide(static_cast<size_t>(units) + 1, u'\x7777');
  Check(MultiByteToWideChar(CP_ACP, 0, text, length, wide.data(), units) == units);
  Check(wide[static_cast<size_t>(units)] == u'\x7777');
  if (units > 1) {
    std::vector<WCHAR> shorter(static_cast<size_t>(units), u'\x7777');
    Check(MultiByteToWideChar(CP_ACP, 0, text, length, shorter.data(), units - 1) == 0);
    Check(GetLastError() == ERROR_INSUFFICIENT_BUFFER);
    Check(shorter[static_cast<size_t>(units) - 1] == u'\x7777');
  }
  wide.resize(static_cast<size_t>(units));
  return wide;
}

std::vector<char> ToNarrow(const WCHAR* text, int length) {
  int bytes = WideCharToMultiByte(CP_ACP, 0, text, length, nullptr, 0, nullptr, nullptr);
  Check(bytes >= 0 && (length == 0 || bytes > 0));
  std::vector<char> narrow(static_cast<size_t>(bytes) + 1, '\x77');
  Check(WideCharToMultiByte(CP_ACP, 0, text, length, narrow.data(), bytes, nullptr,
                            nullptr) == bytes);
  Check(narrow[static_cast<size_t>(bytes)] == '\x77');
  narrow.resize(static_cast<size_t>(bytes));
  return narrow;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 16) return 0;
  const char* text = reinterpret_cast<const char*>(data);
  int length = static_cast<int>(size);

  // Bytes as ANSI text: what comes out is valid, so it round-trips exactly.
  std::vector<WCHAR> wide = ToWide(text, length);
  std::vector<char> narrow = ToNarrow(wide.data(), static_cast<int>(wide.size()));
  Check(ToWide(narrow.data(), static_cast<int>(narrow.size())) == wide);

  // The same bytes as UTF-16 (unpaired surrogates included): once converted, the
  // text is stable.
  std::vector<WCHAR> units(size / 2);
  if (!units.empty()) std::memcpy(units.data(), data, units.size() * sizeof(WCHAR));
  std::vector<char> once = ToNarrow(units.data(), static_cast<int>(units.size()));
  std::vector<WCHAR> back = ToWide(once.data(), static_cast<int>(once.size()));
  Check(ToNarrow(back.data(), static_cast<int>(back.size())) == once);

  // Terminated text (-1): the terminator is counted and written.
  std::vector<char> terminated(text, text + size);
  for (char& c : terminated) c = c == '\0' ? ' ' : c;
  terminated.push_back('\0');
  std::vector<WCHAR> whole = ToWide(terminated.data(), -1);
  Check(!whole.empty() && whole.back() == 0);
  return 0;
}
