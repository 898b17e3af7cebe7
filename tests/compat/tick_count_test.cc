/*
 * Checks that GetTickCount advances in milliseconds across a short sleep.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "compat.h"

namespace {

TEST(GetTickCount, CountsMillisecondsForward) {
  DWORD start = GetTickCount();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // Unsigned subtraction stays right if the counter wraps in between.
  DWORD elapsed = GetTickCount() - start;
  EXPECT_GE(elapsed, 50u);
  EXPECT_LT(elapsed, 60000u);  // milliseconds, not a finer unit
}

}  // namespace
