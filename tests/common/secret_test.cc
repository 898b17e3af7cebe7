#include "common/secret.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(ClearArgument, ZeroesEveryByteAndNothingBeyond) {
  char block[] = "s3cret\0next";
  ClearArgument(block);
  EXPECT_EQ(std::string(block, 6), std::string(6, '\0'));
  EXPECT_STREQ(block + 7, "next");  // the following argument is untouched
  ClearArgument(nullptr);
}

TEST(ClearAutomationString, ZeroesTheCharactersAndKeepsTheLength) {
  BSTR text = SysAllocString(u"p\u00E4ssw\U0001F600rd");
  ASSERT_NE(text, nullptr);
  UINT length = SysStringLen(text);
  ClearAutomationString(text);
  EXPECT_EQ(SysStringLen(text), length);
  EXPECT_EQ(std::u16string(text, length), std::u16string(length, u'\0'));
  FreeSecretString(text);
  FreeSecretString(nullptr);
  ClearAutomationString(nullptr);
}

}  // namespace
