/*
 * Counts the CPUs the calling thread may run on, at least 1.
 */
#include "platform/usable_cores.hpp"

#include <sched.h>

#include <algorithm>
#include <thread>

namespace torvexa {

unsigned UsableCores() noexcept {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof allowed, &allowed) == 0)
    return static_cast<unsigned>(std::max(CPU_COUNT(&allowed), 1));
  // hardware_concurrency returns 0 when the count is unknown.
  return std::max(std::thread::hardware_concurrency(), 1U);
}

}  // namespace torvexa
