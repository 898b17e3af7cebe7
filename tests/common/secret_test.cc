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

// The command line with argument 3 cleared: its characters are zeros, shown as '#'.
std::string WithoutThird(const char* line) {
  std::string text = line;
  ClearCommandLineArgumentIn(text.data(), 3);
  for (char& c : text) {
    if (c == '\0') c = '#';
  }
  return text;
}

TEST(ClearCommandLineArgument, FindsTheArgumentAsTheCommandLineIsSplit) {
  struct Case {
    const char* line;
    const char* cleared;
  } cases[] = {
      {"TRNBATCH req.dtf CLERK s3cret", "TRNBATCH req.dtf CLERK ######"},
      {"TRNBATCH req.dtf CLERK s3cret  ", "TRNBATCH req.dtf CLERK ######  "},
      {"TRNBATCH\treq.dtf \t CLERK\ts3cret", "TRNBATCH\treq.dtf \t CLERK\t######"},
      // The program's name in quotes, blanks and backslashes in it taken as they are.
      {"\"C:\\Program Files\\T\\TRNBATCH.exe\" a b pw",
       "\"C:\\Program Files\\T\\TRNBATCH.exe\" a b ##"},
      {"T \"my request.dtf\" \"CL ERK\" \"pass word\"",
       "T \"my request.dtf\" \"CL ERK\" ###########"},
      {"T a b pa\"ss wo\"rd", "T a b ###########"},
      // 2n+1 backslashes make a literal quote, 2n leave the quote to group.
      {"T a \\\"b pw", "T a \\\"b ##"},
      {"T a b p\\\"w x", "T a b #### x"},
      {"T a b \"p\\\\\" w\" x", "T a b ##### w\" x"},
      // Two quotes inside quotes: one literal quote, and the stretch ends.
      {"T a b \"p\"\"w x\" y", "T a b ##### x\" y"},
      // Fewer arguments: nothing changes.
      {"T a b", "T a b"},
      {"T a b   ", "T a b   "},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WithoutThird(c.line), c.cleared) << c.line;
  }
  ClearCommandLineArgumentIn(static_cast<LPSTR>(nullptr), 3);
}

TEST(ClearCommandLineArgument, ClearsTheWideLineToo) {
  std::u16string line = u"TRNBATCH req.dtf CLERK p\u00E4ss";
  ClearCommandLineArgumentIn(line.data(), 3);
  EXPECT_EQ(line, std::u16string(u"TRNBATCH req.dtf CLERK ") + std::u16string(4, u'\0'));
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
