#include "engine/platform/cores.h"

#include <sched.h>

#include <cerrno>

namespace lspx {

size_t UsableCores() {
  // A set of the default size holds 1024 cores; a machine with more needs a larger
  // one, which sched_getaffinity asks for with EINVAL.
  for (int cores = CPU_SETSIZE; cores <= (1 << 16); cores *= 2) {
    cpu_set_t* set = CPU_ALLOC(cores);
    if (set == nullptr) return 1;
    size_t size = CPU_ALLOC_SIZE(cores);
    CPU_ZERO_S(size, set);
    int result = sched_getaffinity(0, size, set);
    int count = result == 0 ? CPU_COUNT_S(size, set) : 0;
    CPU_FREE(set);
    if (result == 0) return count > 0 ? static_cast<size_t>(count) : 1;
    if (errno != EINVAL) return 1;
  }
  return 1;
}

}  // namespace lspx
