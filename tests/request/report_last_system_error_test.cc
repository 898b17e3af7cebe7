#include "request/report_last_system_error.h"

#include <gtest/gtest.h>

#include "captured_output.h"
#include "common/platform.h"

namespace {

TEST(ReportLastSystemError, PrintsTheCodeAndTheSystemsText) {
  struct Case {
    DWORD code;
    const char* output;
  } cases[] = {
      // The system's own CR LF, then the format's LF CR, each LF written as CR LF.
      {2, "\r\nStep failed with return code 2: The file could not be found.\r\r\n\r\n\r"},
      {32,
       "\r\nStep failed with return code 32: The file is in use by another process."
       "\r\r\n\r\n\r"},
      {987654, "\r\nStep failed with return code 987654: Unknown error\r\n\r"},
      {0, "\r\nStep failed with an Unknown error"},
  };
  for (const Case& c : cases) {
    CapturedOutput output;
    SetLastError(c.code);
    ReportLastSystemError("\nStep");
    EXPECT_EQ(output.Finish(), c.output) << c.code;
  }
}

}  // namespace
