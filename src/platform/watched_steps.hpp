// Moments of a run at which the build tree's paused copy of the tool stops, so that a test can
// act at that very moment: replace a file, send a signal. The tool itself never sets a watcher;
// each step is then a look at one empty pointer.
#pragma once

namespace torvexa {

enum class WatchedStep {
  kBeforeTurns,           // the input is open and the output found; the turns on them come next
  kBeforeExchange,        // the new content has its hidden name beside the output; the exchange is next
  kBeforeOverwriteBlock,  // a piece of new content is about to be written over the output
};

using StepWatcher = void (*)(WatchedStep step) noexcept;

// For the build tree's paused copy of the tool, before main() starts.
void WatchSteps(StepWatcher watcher) noexcept;

// Calls the watcher, if one was set.
void ReachStep(WatchedStep step) noexcept;

}  // namespace torvexa
