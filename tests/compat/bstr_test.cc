/*
 * Pins down the memory layout and null handling of the BSTR functions that compat.h provides.
 * Lengths come from a byte count stored ahead of the characters, so text may contain nulls, and an
 * empty string differs from a null one.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "compat.h"

namespace {

// A BSTR points at its first character, with the 4-byte count just before it. Copying the bytes
// avoids reading characters through an integer pointer.
uint32_t Prefix(BSTR text) {
  uint32_t bytes;
  std::memcpy(&bytes, reinterpret_cast<char*>(text) - 4, 4);
  return bytes;
}

TEST(Bstr, LayoutIsByteCountThenCharactersThenNull) {
  const OLECHAR source[] = u"abc";
  BSTR text = SysAllocStringLen(source, 3);
  ASSERT_NE(text, nullptr);
  // Three characters of two bytes each; the terminator is not counted.
  EXPECT_EQ(Prefix(text), 6u);
  EXPECT_EQ(SysStringLen(text), 3u);
  EXPECT_EQ(std::u16string(text, 3), u"abc");
  EXPECT_EQ(text[3], 0);
  SysFreeString(text);
}

TEST(Bstr, WithoutSourceIsZeroedAndTerminated) {
  BSTR text = SysAllocStringLen(nullptr, 4);
  ASSERT_NE(text, nullptr);
  // Runs to index 4 inclusive, to cover the terminator as well.
  for (int i = 0; i <= 4; ++i) EXPECT_EQ(text[i], 0) << i;
  EXPECT_EQ(SysStringLen(text), 4u);
  SysFreeString(text);
}

TEST(Bstr, LengthComesFromThePrefixNotTheFirstNull) {
  const OLECHAR source[] = {u'a', 0, u'b'};
  BSTR text = SysAllocStringLen(source, 3);
  EXPECT_EQ(SysStringLen(text), 3u);
  EXPECT_EQ(SysStringByteLen(text), 6u);
  EXPECT_EQ(lstrlenW(text), 1);
  SysFreeString(text);
}

TEST(Bstr, EmptyIsNotNull) {
  BSTR text = SysAllocStringLen(nullptr, 0);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(SysStringLen(text), 0u);
  EXPECT_EQ(text[0], 0);
  SysFreeString(text);
}

TEST(Bstr, SysAllocStringCopiesToTheNull) {
  BSTR text = SysAllocString(u"hello");
  EXPECT_EQ(SysStringLen(text), 5u);
  EXPECT_EQ(std::u16string(text), u"hello");
  SysFreeString(text);
  EXPECT_EQ(SysAllocString(nullptr), nullptr);
}

TEST(Bstr, NullIsEmptyAndFreeable) {
  EXPECT_EQ(SysStringLen(nullptr), 0u);
  EXPECT_EQ(SysStringByteLen(nullptr), 0u);
  SysFreeString(nullptr);
}

// 0x80000000 characters need 2^32 bytes, one more than the 32-bit prefix can express, so
// allocation must fail rather than wrap to a small size.
TEST(Bstr, LengthBeyondThePrefixFails) {
  EXPECT_EQ(SysAllocStringLen(nullptr, 0x80000000u), nullptr);
  EXPECT_EQ(SysAllocStringLen(nullptr, 0xFFFFFFFFu), nullptr);
}

}  // namespace
