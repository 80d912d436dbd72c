#include "platform/worker_thread.hpp"

#include <system_error>

namespace torvexa {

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
