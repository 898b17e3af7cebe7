/*
 * Checks that captured standard output has each line feed written as CR LF, and that printf and
 * Report() share one order of output.
 */
#include <gtest/gtest.h>

#include <cstdio>

#include "captured_output.h"
#include "common/report_line.h"

namespace {

// The rule looks at the line feed alone: a CR already before it stays, so "\r\n" becomes "\r\r\n".
TEST(TextModeOutput, LineFeedBecomesCarriageReturnLineFeed) {
  struct Case {
    const char* written;
    const char* expected;
  } cases[] = {
      {"line\n", "line\r\n"},
      {"\n\n", "\r\n\r\n"},
      {"cr\r alone", "cr\r alone"},
      {"cr lf\r\n", "cr lf\r\r\n"},
      {"lf cr\n\r", "lf cr\r\n\r"},
      {"\xC3\xBC bytes\tunchanged", "\xC3\xBC bytes\tunchanged"},
  };
  for (const Case& c : cases) {
    CapturedOutput output;
    printf("%s", c.written);
    EXPECT_EQ(output.Finish(), c.expected) << c.written;
  }
}

TEST(TextModeOutput, PrintfAndReportLinesKeepProgramOrder) {
  CapturedOutput output;
  printf("one ");
  Report() << "two" << std::endl;
  printf("three\n");
  Report() << "four" << std::endl;
  EXPECT_EQ(output.Finish(), "one two\r\nthree\r\nfour\r\n");
}

}  // namespace
