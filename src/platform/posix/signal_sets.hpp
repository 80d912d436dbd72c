// The signals the POSIX units treat alike, named once.
#pragma once

#include <signal.h>

#include <array>

namespace torvexa::posix {

// Interruptions after which a temporary file is removed before the process ends as the signal
// would have it: the user's Ctrl-C, a polite termination, a closed terminal.
inline constexpr std::array kCleanupSignals = {SIGINT, SIGTERM, SIGHUP};

// Every signal whose default is to end the process and that can be held back. SIGPIPE and
// SIGXFSZ are ignored for the whole run, so a failed write is reported as such.
[[nodiscard]] sigset_t TerminatingSignals() noexcept;

}  // namespace torvexa::posix
