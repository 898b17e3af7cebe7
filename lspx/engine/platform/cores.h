// How many cores the process may run on, to size its threads by: a batch job on a
// small machine, or one pinned to a few cores (taskset, a container's cpuset,
// start /affinity), gains nothing from threads that wait for a core.
#pragma once

#include <cstddef>

namespace lspx {

// The cores of the calling thread's affinity (on Windows the process's, within
// its processor group), at least 1. New threads inherit it, so the answer holds
// for the threads a transfer starts. 1 where the system cannot tell.
size_t UsableCores();

}  // namespace lspx
