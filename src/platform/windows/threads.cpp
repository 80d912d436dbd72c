#include "platform/threads.hpp"

#include <algorithm>
#include <system_error>

namespace torvexa {

unsigned UsableCores() noexcept { return std::max(std::thread::hardware_concurrency(), 1U); }

// Console control events arrive on a thread of their own here; there is no signal mask to set.
std::optional<std::jthread> StartWorker(std::function<void()> work) {
  std::optional<std::jthread> worker;
  try {
    worker.emplace(std::move(work));
  } catch (const std::system_error&) {
    worker.reset();
  }
  return worker;
}

}  // namespace torvexa
