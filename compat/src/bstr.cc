// Automation strings, laid out as on Windows: a 4-byte byte count, the UTF-16
// characters, a null character.
#include <cstdlib>
#include <cstring>

#include "compat.h"

namespace {

constexpr size_t kPrefixBytes = sizeof(uint32_t);

// Valid only for a non-null string made by SysAllocStringLen; the callers test for null first.
uint32_t* PrefixOf(BSTR text) {
  return reinterpret_cast<uint32_t*>(reinterpret_cast<char*>(text) - kPrefixBytes);
}

}  // namespace

extern "C" {

BSTR SysAllocStringLen(const OLECHAR* source, UINT length) {
  // The byte count must fit its 32-bit prefix.
  if (length > (UINT32_MAX - kPrefixBytes - sizeof(OLECHAR)) / sizeof(OLECHAR)) {
    return nullptr;
  }
  // The check above keeps this from wrapping: the longest length allowed, 2147483644, gives
  // 4294967288 bytes, and prefix and terminator still fit in 32 bits.
  uint32_t bytes = length * static_cast<uint32_t>(sizeof(OLECHAR));
  char* block = static_cast<char*>(std::malloc(kPrefixBytes + bytes + sizeof(OLECHAR)));
  if (block == nullptr) return nullptr;
  // The prefix counts bytes without the terminator: three characters store 6 in a block of 4 + 6 +
  // 2 = 12 bytes.
  std::memcpy(block, &bytes, kPrefixBytes);
  BSTR text = reinterpret_cast<BSTR>(block + kPrefixBytes);
  if (source != nullptr) {
    std::memcpy(text, source, bytes);
  } else {
    std::memset(text, 0, bytes);
  }
  text[length] = 0;
  return text;
}

BSTR SysAllocString(const OLECHAR* source) {
  if (source == nullptr) return nullptr;
  // The copy ends at the first null character; text with embedded nulls needs SysAllocStringLen.
  return SysAllocStringLen(source, static_cast<UINT>(lstrlenW(source)));
}

UINT SysStringLen(BSTR text) {
  if (text == nullptr) return 0;
  uint32_t bytes;
  std::memcpy(&bytes, PrefixOf(text), kPrefixBytes);
  return bytes / sizeof(OLECHAR);
}

UINT SysStringByteLen(BSTR text) {
  if (text == nullptr) return 0;
  uint32_t bytes;
  std::memcpy(&bytes, PrefixOf(text), kPrefixBytes);
  return bytes;
}

void SysFreeString(BSTR text) {
  if (text == nullptr) return;
  // The allocation begins at the prefix, so that address, not `text`, goes to free.
  std::free(PrefixOf(text));
}

}  // extern "C"
