// Moments of a run at which the build tree's paused copy of the tool stops, so that a test can
// act at that very moment: replace a file, send a signal. In the tool itself a step does nothing.
#pragma once

namespace torvexa {

enum class WatchedStep {
  kBeforeTurns,           // the input is open and the output found; the turns on them come next
  kBeforeExchange,        // the new content has its hidden name beside the output; the exchange is next
  kBeforeOverwriteBlock,  // a piece of new content is about to be written over the output
};

// Does nothing. The paused copy of the tool links a definition of its own in place of the core's
// (tests/support/paused_steps.cpp), so that the tool carries no hook and reads no setting.
void ReachStep(WatchedStep step) noexcept;

}  // namespace torvexa
