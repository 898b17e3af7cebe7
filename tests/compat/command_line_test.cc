#include <gtest/gtest.h>

#include <string>

#include "compat.h"

namespace {

TEST(GetCommandLine, GivesTheArgumentsThisProcessStartedWith) {
  // The line is taken when the layer loads, before any global of its own is made:
  // it must not be lost to their construction.
  std::string line = GetCommandLineA();
  EXPECT_NE(line.find("unit_tests"), std::string::npos) << line;
  std::u16string wide = GetCommandLineW();
  EXPECT_EQ(wide, std::u16string(line.begin(), line.end()));
  EXPECT_EQ(GetCommandLineA(), GetCommandLineA());  // one buffer, to be overwritten
}

}  // namespace
