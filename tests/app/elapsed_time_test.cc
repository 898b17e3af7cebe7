/*
 * Compares the line ReportElapsedTime prints with the expected text for pairs of millisecond
 * readings, at and around the unit boundaries.
 */
#include "app/elapsed_time.h"

#include <gtest/gtest.h>

#include "captured_output.h"

namespace {

TEST(ReportElapsedTime, PrintsTheSpanInUnits) {
  // Spans are taken modulo 2^32: 0x100 minus 0xFFFFFF00 is 0x200, or 512 ms, and 0 minus 1 is
  // 4294967295 ms, the longest span a DWORD holds.
  struct Case {
    DWORD start, end;
    const char* line;
  } cases[] = {
      {0, 0, "0 hours 0 minutes 0.000 seconds (0ms)"},
      {1000, 2005, "0 hours 0 minutes 1.005 seconds (1005ms)"},
      {0, 59999, "0 hours 0 minutes 59.999 seconds (59999ms)"},
      {5, 60005, "0 hours 1 minutes 0.000 seconds (60000ms)"},
      {0, 3600000, "1 hours 0 minutes 0.000 seconds (3600000ms)"},
      {100, 3723456 + 100, "1 hours 2 minutes 3.456 seconds (3723456ms)"},
      // The counter wrapped between the two readings.
      {0xFFFFFF00u, 0x00000100u, "0 hours 0 minutes 0.512 seconds (512ms)"},
      {1, 0, "1193 hours 2 minutes 47.295 seconds (4294967295ms)"},
  };
  for (const Case& c : cases) {
    CapturedOutput output;
    ReportElapsedTime(c.start, c.end);
    EXPECT_EQ(output.Finish(),
              std::string("   Elasped transfer time: ") + c.line + "\r\n");
  }
}

}  // namespace
