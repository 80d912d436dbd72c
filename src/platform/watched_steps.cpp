#include "platform/watched_steps.hpp"

namespace torvexa {

namespace {

StepWatcher& Watcher() noexcept {
  static StepWatcher watcher = nullptr;
  return watcher;
}

}  // namespace

void WatchSteps(StepWatcher watcher) noexcept { Watcher() = watcher; }

void ReachStep(WatchedStep step) noexcept {
  if (const StepWatcher watcher = Watcher(); watcher != nullptr) watcher(step);
}

}  // namespace torvexa
