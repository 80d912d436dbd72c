// Alone in its file, so that a program linking a ReachStep() of its own never takes this one
// from the core's library.
#include "platform/watched_steps.hpp"

namespace torvexa {

void ReachStep(WatchedStep /*step*/) noexcept {}

}  // namespace torvexa
