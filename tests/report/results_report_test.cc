/*
 * Runs codes 1 to 8 through DataErrorTypeText for their exact texts, then codes outside them, out
 * to both ends of a 32-bit LONG, for "Unknown error".
 */
#include "report/results_report.h"

#include <gtest/gtest.h>

#include "common/automation_string.h"

namespace {

TEST(DataErrorTypeText, NamesEachTypeAndNothingElse) {
  struct Case {
    LONG code;
    // Whitespace counts: code 1 has a space before its equals sign, codes 2 to 8 a tab.
    const char* text;
  } cases[] = {
      {1, "lspdtWarningTruncation = 1"},
      {2, "lspdtWarningRounding\t= 2"},
      {3, "lspdtWarningMissingData\t= 3"},
      {4, "lspdtWarningUntranslatableField\t= 4"},
      {5, "lspdtErrorTruncation\t= 5"},
      {6, "lspdtErrorRounding\t= 6"},
      {7, "lspdtErrorMissingData\t= 7"},
      {8, "lspdtErrorUntranslatableField\t= 8"},
      {0, "Unknown error"},
      {9, "Unknown error"},
      {-1, "Unknown error"},
      {-2147483647 - 1, "Unknown error"},
      {2147483647, "Unknown error"},
  };
  for (const Case& c : cases) {
    // Starts null so the assertion below catches a call that sets nothing.
    BSTR text = nullptr;
    DataErrorTypeText(c.code, &text);
    ASSERT_NE(text, nullptr) << c.code;
    EXPECT_EQ(ToNarrowText(text), c.text) << c.code;
    SysFreeString(text);
  }
}

}  // namespace
