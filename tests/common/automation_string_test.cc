/*
 * Checks both directions of conversion between narrow text and BSTRs. The expected bytes are
 * UTF-8, so the tests need CP_ACP conversions to use that code page. Strings made here are freed
 * here, including those returned by ToAutomationString.
 */
#include "common/automation_string.h"

#include <gtest/gtest.h>

namespace {

TEST(ToAutomationString, HoldsExactlyTheConvertedCharacters) {
  struct Case {
    const char* narrow;
    std::u16string wide;
  } cases[] = {
      {"", u""},
      {"bob", u"bob"},
      {"J\xC3\xBCrgen", u"J\u00FCrgen"},
      {"\xF0\x9F\x98\x80!", u"\U0001F600!"},
      {"bad\xFFtext", u"bad\uFFFDtext"},
  };
  for (const Case& c : cases) {
    BSTR text = ToAutomationString(c.narrow);
    ASSERT_NE(text, nullptr) << c.narrow;
    // The length counts UTF-16 units, not characters: the emoji case expects 3, two for the
    // surrogate pair and one for '!'.
    EXPECT_EQ(SysStringLen(text), c.wide.size()) << c.narrow;
    EXPECT_EQ(std::u16string(text, SysStringLen(text)), c.wide) << c.narrow;
    // The terminator lies just past the counted length, so it is checked apart from the text.
    EXPECT_EQ(text[SysStringLen(text)], 0) << c.narrow;
    SysFreeString(text);
  }
}

TEST(ToAutomationString, TextThatCannotBeConvertedGivesNull) {
  // The conversion gives no length: no string, and no allocation of a negative one.
  EXPECT_EQ(ToAutomationString(nullptr), nullptr);
}

TEST(ToNarrowText, ConvertsUpToTheFirstNullCharacter) {
  EXPECT_EQ(ToNarrowText(nullptr), "");
  BSTR empty = SysAllocStringLen(nullptr, 0);
  EXPECT_EQ(ToNarrowText(empty), "");
  SysFreeString(empty);
  const OLECHAR embedded[] = {u'a', u'b', 0, u'c'};
  BSTR text = SysAllocStringLen(embedded, 4);
  EXPECT_EQ(ToNarrowText(text), "ab");
  SysFreeString(text);
}

TEST(ToNarrowText, KeepsLongTextThatGrowsInTheCodePage) {
  // Each unit takes three bytes: more than twice the count plus two.
  std::u16string wide(1000, u'\u20AC');
  BSTR text = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
  std::string narrow = ToNarrowText(text);
  SysFreeString(text);
  ASSERT_EQ(narrow.size(), 3000u);
  // Bytes 2997 to 2999 are the last euro sign, which shows that the end was not cut.
  EXPECT_EQ(narrow.substr(2997), "\xE2\x82\xAC");
}

// A lone surrogate has no UTF-8 form; U+FFFD, the bytes EF BF BD, takes its place and the
// neighbours survive.
TEST(ToNarrowText, ReplacesUnpairedSurrogates) {
  const OLECHAR units[] = {u'x', char16_t(0xD800), u'y'};
  BSTR text = SysAllocStringLen(units, 3);
  EXPECT_EQ(ToNarrowText(text), "x\xEF\xBF\xBDy");
  SysFreeString(text);
}

}  // namespace
