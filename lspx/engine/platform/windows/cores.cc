/*
 * Counts the processors this process may run on, from its affinity mask.
 */
#include "engine/platform/cores.h"

#include <windows.h>

#include <bit>

namespace lspx {

size_t UsableCores() {
  DWORD_PTR process = 0, system = 0;
  // A zero mask counts as 1, so the result is never 0.
  if (!GetProcessAffinityMask(GetCurrentProcess(), &process, &system) || process == 0)
    return 1;
  return static_cast<size_t>(std::popcount(static_cast<unsigned long long>(process)));
}

}  // namespace lspx
