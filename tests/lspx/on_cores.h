// Runs a test's steps as a process pinned to fewer cores would: on a thread
// whose affinity is the first few of the cores allowed now, so that the engine
// sizes its threads for them (and the threads it starts inherit it).
#pragma once

#include <pthread.h>
#include <sched.h>

#include <functional>
#include <thread>
#include <vector>

// The core counts a transfer is sized for differently: one, two, and all allowed.
inline std::vector<size_t> CoreCountsToTry() {
  cpu_set_t set;
  CPU_ZERO(&set);
  sched_getaffinity(0, sizeof set, &set);
  size_t all = static_cast<size_t>(CPU_COUNT(&set));
  std::vector<size_t> counts = {1};
  if (all >= 2) counts.push_back(2);
  if (all > 2) counts.push_back(all);
  return counts;
}

// Runs `steps` on a thread that may use `cores` of the allowed cores; false when
// the affinity could not be set (the steps did not run).
inline bool RunOnCores(size_t cores, const std::function<void()>& steps) {
  bool pinned = false;
  std::thread thread([&] {
    cpu_set_t allowed, chosen;
    CPU_ZERO(&allowed);
    CPU_ZERO(&chosen);
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return;
    size_t taken = 0;
    for (int i = 0; i < CPU_SETSIZE && taken < cores; ++i) {
      if (!CPU_ISSET(i, &allowed)) continue;
      CPU_SET(i, &chosen);
      ++taken;
    }
    if (pthread_setaffinity_np(pthread_self(), sizeof chosen, &chosen) != 0) return;
    pinned = true;
    steps();
  });
  thread.join();
  return pinned;
}
