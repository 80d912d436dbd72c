// Linked beside the tool's own main() into torvexa_paused, the copy of the tool that the tests
// of the build tree run to act at one moment of a run; its ReachStep() takes the place of the
// core's, which does nothing. TORVEXA_PAUSE_AT=STEP or STEP:N names the step and the time it is
// reached (the first unless N says otherwise); there the process stops itself with SIGSTOP, and
// goes on when the test sends SIGCONT. The steps:
//   before-turns            the input is open and the output found; the turns on them come next
//   before-exchange         the new content's hidden name is about to be exchanged with the output
//   before-overwrite-block  a piece of new content is about to be written over the output
// Anything else never stops. Signals sent while it is stopped are taken when it goes on, before
// the step's next line. The installed tool has no such unit and reads no environment variable.
#include <signal.h>

#include <cstdlib>
#include <string_view>
#include <utility>

#include "platform/watched_steps.hpp"

namespace {

struct Pause {
  torvexa::WatchedStep step = torvexa::WatchedStep::kBeforeTurns;
  unsigned long time = 0;  // the time the step is reached, from 1; 0: never
};

Pause& Chosen() noexcept {
  static Pause chosen;
  return chosen;
}

bool PauseFromEnvironment() noexcept {
  const char* variable = std::getenv("TORVEXA_PAUSE_AT");
  std::string_view named = variable != nullptr ? variable : "";
  unsigned long time = 1;
  if (const std::size_t colon = named.find(':'); colon != std::string_view::npos) {
    time = std::strtoul(named.data() + colon + 1, nullptr, 10);
    named = named.substr(0, colon);
  }
  constexpr std::pair<std::string_view, torvexa::WatchedStep> kSteps[] = {
      {"before-turns", torvexa::WatchedStep::kBeforeTurns},
      {"before-exchange", torvexa::WatchedStep::kBeforeExchange},
      {"before-overwrite-block", torvexa::WatchedStep::kBeforeOverwriteBlock},
  };
  for (const auto& [name, step] : kSteps) {
    if (name == named) Chosen() = {step, time};
  }
  return true;
}

// Set before main() runs, so that the entry point is the very one of the installed tool.
[[maybe_unused]] const bool kPauseChosen = PauseFromEnvironment();

}  // namespace

// In place of the core's, which does nothing.
void torvexa::ReachStep(WatchedStep step) noexcept {
  static unsigned long reached = 0;
  const Pause& chosen = Chosen();
  if (step != chosen.step || ++reached != chosen.time) return;
  static_cast<void>(raise(SIGSTOP));
}
