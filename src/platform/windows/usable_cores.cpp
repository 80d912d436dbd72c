/*
 * Returns the hardware thread count, or one when the library cannot tell and reports zero.
 */
#include "platform/usable_cores.hpp"

#include <algorithm>
#include <thread>

namespace torvexa {

unsigned UsableCores() noexcept { return std::max(std::thread::hardware_concurrency(), 1U); }

}  // namespace torvexa
