// Searching text eight bytes at a time, as the PC file readers and writers and the
// UTF-8 check do. Each byte of a word is marked by its high bit. A mark of
// ZeroBytes is exact for the word's least significant marked byte, as a borrow
// only runs towards the more significant bytes from the byte that caused it; the
// marks beyond it may be false. Which of them comes first in memory depends on
// the byte order, so FindFirst tests the byte of each mark it finds.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace lspx {

inline constexpr uint64_t kEveryByteOne = 0x0101010101010101ull;
inline constexpr uint64_t kEveryByteHigh = 0x8080808080808080ull;

// The bytes of `word` that are 0.
inline uint64_t ZeroBytes(uint64_t word) {
  return (word - kEveryByteOne) & ~word & kEveryByteHigh;
}

// The bytes of `word` equal to `byte`.
inline uint64_t EqualBytes(uint64_t word, unsigned char byte) {
  return ZeroBytes(word ^ (kEveryByteOne * byte));
}

// Where the first marked byte in memory of a nonzero mask stands in the word's
// bytes, the word read from memory as it lies.
inline size_t FirstMarked(uint64_t mask) {
  if constexpr (std::endian::native == std::endian::little)
    return static_cast<size_t>(std::countr_zero(mask)) / 8;
  return static_cast<size_t>(std::countl_zero(mask)) / 8;
}

// The mask without the marks of the word's first `skip` bytes in memory (at most 7).
inline uint64_t WithoutFirst(uint64_t mask, size_t skip) {
  if constexpr (std::endian::native == std::endian::little)
    return mask & (~0ull << (8 * skip));
  return mask & (~0ull >> (8 * skip));
}

// Where the first byte of text[at, length) that `is` takes stands, or `length`.
// `marks` marks in a word at least every byte that `is` takes (perhaps others,
// which `is` then turns down). The last few bytes are the text's last eight read
// again, less those before `at`, so that bytes are tested alone only in text
// shorter than a word.
template <typename Marks, typename Is>
size_t FindFirst(const char* text, size_t at, size_t length, Marks marks, Is is) {
  if (length < 8) {
    for (; at < length; ++at)
      if (is(text[at])) return at;
    return length;
  }
  uint64_t word;
  while (at < length) {
    uint64_t mask;
    size_t start = at;
    if (length - at >= 8) {
      std::memcpy(&word, text + at, 8);
      mask = marks(word);
      at += 8;
    } else {
      start = length - 8;
      std::memcpy(&word, text + start, 8);
      mask = WithoutFirst(marks(word), at - start);
      at = length;
    }
    if (mask == 0) continue;
    size_t found = start + FirstMarked(mask);
    if (is(text[found])) return found;
    at = found + 1;  // a byte marked but not taken: search on after it
  }
  return length;
}

}  // namespace lspx
