/*
 * Checks the conversions between UTF-8 and UTF-16 that the compat layer offers under CP_ACP and
 * CP_UTF8, and lstrlenW. Table cases go through ToWide and ToNarrow, which ask for the size first
 * and then convert, while the tests of lengths, flags and short buffers call the functions
 * directly. Since 0 is the failure result, those tests read GetLastError straight after the
 * failing call, before another call can replace the code.
 */
#include <gtest/gtest.h>

#include <string>

#include "compat.h"

namespace {

// Empty input skips the second call: a source length of 0 is itself refused with 0, so units is 0
// and the result is an empty string.
std::u16string ToWide(const std::string& text) {
  int units = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()),
                                  nullptr, 0);
  std::u16string wide(static_cast<size_t>(units), u'\0');
  if (units > 0) {
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()),
                                  &wide[0], units),
              units);
  }
  return wide;
}

std::string ToNarrow(const std::u16string& text) {
  int bytes = WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()),
                                  nullptr, 0, nullptr, nullptr);
  std::string narrow(static_cast<size_t>(bytes), '\0');
  if (bytes > 0) {
    WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), &narrow[0],
                        bytes, nullptr, nullptr);
  }
  return narrow;
}

// A sequence cut short gives one U+FFFD for its valid prefix, so E2 82 gives one. In E0 80 AF the
// 80 cannot follow E0, so the prefix ends at once and the three bytes give three.
TEST(MultiByteToWideChar, DecodesUtf8AndReplacesEachIllFormedSubpart) {
  struct Case {
    std::string narrow;
    std::u16string wide;
  } cases[] = {
      {"plain", u"plain"},
      {"J\xC3\xBCrgen", u"J\u00FCrgen"},
      {"\xE2\x82\xAC", u"\u20AC"},
      {"\xF0\x9F\x98\x80", u"\U0001F600"},
      {"\x80", u"\uFFFD"},
      {"a\xC3", u"a\uFFFD"},          // truncated at the end
      {"\xC3(", u"\uFFFD("},          // truncated before another byte
      {"\xC0\xAF", u"\uFFFD\uFFFD"},  // overlong: both bytes ill-formed
      {"\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},
      {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},            // an encoded surrogate
      {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
      {"\xE2\x82", u"\uFFFD"},                            // one maximal subpart
      {"\xF0\x9F\x98", u"\uFFFD"},
      {"\xFF\xFE", u"\uFFFD\uFFFD"},
  };
  for (const Case& c : cases) EXPECT_EQ(ToWide(c.narrow), c.wide) << c.narrow;
}

// With -1 the length is found from the terminator, which is then converted too: "abc" gives 3 + 1
// = 4, and the two bytes C3 BC give one unit plus the terminator, 2.
TEST(MultiByteToWideChar, MinusOneLengthCountsTheTerminator) {
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "abc", -1, nullptr, 0), 4);
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "", -1, nullptr, 0), 1);
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "\xC3\xBC", -1, nullptr, 0), 2);
}

TEST(MultiByteToWideChar, FailuresGiveZeroAndSayWhy) {
  // "abc" with its terminator needs four units, so two are too few.
  WCHAR small[2];
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "abc", -1, small, 2), 0);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "abc", 0, nullptr, 0), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, nullptr, -1, nullptr, 0), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(MultiByteToWideChar(1252, 0, "abc", -1, nullptr, 0), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

// A high surrogate pairs only with a low one directly after it, so DE00 D83D, in the wrong order,
// is two unpaired units and gives EF BF BD twice.
TEST(WideCharToMultiByte, EncodesUtf8AndReplacesUnpairedSurrogates) {
  struct Case {
    std::u16string wide;
    std::string narrow;
  } cases[] = {
      {u"plain", "plain"},
      {u"J\u00FCrgen", "J\xC3\xBCrgen"},
      {u"\u20AC", "\xE2\x82\xAC"},
      {u"\U0001F600", "\xF0\x9F\x98\x80"},
      {std::u16string(1, char16_t(0xD83D)), "\xEF\xBF\xBD"},
      {std::u16string(1, char16_t(0xDE00)) + u"x", "\xEF\xBF\xBDx"},
      {std::u16string{char16_t(0xDE00), char16_t(0xD83D)}, "\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) EXPECT_EQ(ToNarrow(c.wide), c.narrow);
}

// The text needs 1 + 3 = 4 bytes and the buffer is given as 3. The euro sign must be left out
// whole, so buffer[1] keeps its 'x'.
TEST(WideCharToMultiByte, DoesNotWritePartOfACharacter) {
  char buffer[4] = {'x', 'x', 'x', 'x'};
  EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, u"a\u20AC", 2, buffer, 3, nullptr, nullptr),
            0);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(buffer[1], 'x');
}

TEST(WideCharToMultiByte, FlagsAndDefaultCharacterAreRefusedForUtf8) {
  BOOL used = FALSE;
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"a", 1, nullptr, 0, "?", nullptr), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"a", 1, nullptr, 0, nullptr, &used), 0);
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0x400, u"a", 1, nullptr, 0, nullptr, nullptr),
            0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(LstrlenW, CountsToTheFirstNull) {
  EXPECT_EQ(lstrlenW(nullptr), 0);
  EXPECT_EQ(lstrlenW(u""), 0);
  EXPECT_EQ(lstrlenW(u"ab\0cd"), 2);
}

}  // namespace
