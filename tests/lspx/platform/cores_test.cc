#include "engine/platform/cores.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>

#include <thread>
#include <vector>

namespace {

// The cores the calling thread may run on now, lowest first.
std::vector<int> AllowedCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  std::vector<int> cores;
  if (sched_getaffinity(0, sizeof set, &set) != 0) return cores;
  for (int i = 0; i < CPU_SETSIZE; ++i) {
    if (CPU_ISSET(i, &set)) cores.push_back(i);
  }
  return cores;
}

// The count a thread pinned to the first `count` allowed cores sees, as a process
// started under taskset would.
size_t CountPinnedTo(const std::vector<int>& allowed, size_t count) {
  size_t seen = 0;
  std::thread pinned([&] {
    cpu_set_t set;
    CPU_ZERO(&set);
    for (size_t i = 0; i < count; ++i) CPU_SET(allowed[i], &set);
    if (pthread_setaffinity_np(pthread_self(), sizeof set, &set) != 0) return;
    seen = lspx::UsableCores();
  });
  pinned.join();
  return seen;
}

TEST(UsableCores, FollowsTheAffinityNotTheMachine) {
  std::vector<int> allowed = AllowedCores();
  ASSERT_FALSE(allowed.empty());
  EXPECT_EQ(lspx::UsableCores(), allowed.size());
  EXPECT_EQ(CountPinnedTo(allowed, 1), 1u);
  if (allowed.size() >= 2) {
    EXPECT_EQ(CountPinnedTo(allowed, 2), 2u);
  }
}

}  // namespace
