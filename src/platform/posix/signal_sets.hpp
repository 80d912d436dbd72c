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

// Whether `signalNumber` is in `mask`, as a thread's signal mask holds it.
[[nodiscard]] bool IsBlocked(const sigset_t& mask, int signalNumber) noexcept;
// Whether the calling thread blocks `signalNumber`.
[[nodiscard]] bool IsBlockedHere(int signalNumber) noexcept;
// Whether the process ignores `signalNumber`.
[[nodiscard]] bool IsIgnored(int signalNumber) noexcept;

}  // namespace torvexa::posix
