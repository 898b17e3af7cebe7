// Searching text eight bytes at a time, as the PC file readers and writers and the
// UTF-8 check do. Each byte of a word is marked by its high bit; a mark is exact
// for the lowest marked byte, as a borrow only runs upwards from the byte that
// caused it. Marks above the lowest may be false; none is read.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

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

// Where the lowest marked byte of a nonzero mask stands in the word's bytes, the
// word read from memory as it lies.
inline size_t FirstMarked(uint64_t mask) {
  if constexpr (std::endian::native == std::endian::little)
    return static_cast<size_t>(std::countr_zero(mask)) / 8;
  return static_cast<size_t>(std::countl_zero(mask)) / 8;
}

}  // namespace lspx
