// The cores counted are the process's affinity, as start /affinity sets it, not
// the machine's.
#include "engine/platform/cores.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <bit>

namespace {

TEST(WindowsUsableCores, FollowsTheProcessAffinity) {
  DWORD_PTR process = 0, system = 0;
  ASSERT_TRUE(GetProcessAffinityMask(GetCurrentProcess(), &process, &system));
  ASSERT_NE(process, 0u);
  EXPECT_EQ(lspx::UsableCores(),
            static_cast<size_t>(std::popcount(static_cast<unsigned long long>(process))));
  DWORD_PTR lowest = process & (~process + 1);
  ASSERT_TRUE(SetProcessAffinityMask(GetCurrentProcess(), lowest));
  size_t pinned = lspx::UsableCores();
  ASSERT_TRUE(SetProcessAffinityMask(GetCurrentProcess(), process));
  EXPECT_EQ(pinned, 1u);
}

}  // namespace
