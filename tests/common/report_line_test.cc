#include "common/report_line.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "captured_output.h"

namespace {

TEST(Report, EachLineIsOutWhenItEnds) {
  CapturedOutput output;
  Report() << "count " << -2147467259 << " and " << 725842u;
  printf("|");  // before the line ends, the report text is still in its own buffer
  Report() << std::endl;
  EXPECT_EQ(output.Finish(), "|count -2147467259 and 725842\r\n");
}

TEST(Report, LinesLongerThanTheBufferArriveWhole) {
  std::string line(5000, 'x');
  line[2500] = '\r';
  CapturedOutput output;
  Report() << line << std::endl << std::endl;
  EXPECT_EQ(output.Finish(), line + "\r\n\r\n");
}

}  // namespace
