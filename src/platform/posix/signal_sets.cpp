/*
 * Builds one signal set from the cleanup signals, a fixed list and the real-time range.
 */
#include "platform/posix/signal_sets.hpp"

namespace torvexa::posix {

sigset_t TerminatingSignals() noexcept {
  sigset_t set;
  sigemptyset(&set);
  for (const int signalNumber : kCleanupSignals) sigaddset(&set, signalNumber);
  for (const int signalNumber :
       {SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGIO, SIGPWR}) {
    sigaddset(&set, signalNumber);
  }
  // In glibc these bounds are found at run time, so they cannot join a constant list.
  for (int realTime = SIGRTMIN; realTime <= SIGRTMAX; ++realTime) sigaddset(&set, realTime);
  return set;
}

}  // namespace torvexa::posix
