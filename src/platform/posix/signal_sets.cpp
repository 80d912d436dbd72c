/*
 * Builds the set of signals to hold back and reads, without changing anything, whether one is
 * blocked or ignored.
 */
#include "platform/posix/signal_sets.hpp"

#include <pthread.h>

namespace torvexa::posix {

sigset_t TerminatingSignals() noexcept {
  sigset_t set;
  sigemptyset(&set);
  for (const int signalNumber : kCleanupSignals) sigaddset(&set, signalNumber);
  for (const int signalNumber :
       {SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGIO, SIGPWR}) {
    sigaddset(&set, signalNumber);
  }
  // glibc settles these bounds at run time, so they cannot be listed as constants.
  for (int realTime = SIGRTMIN; realTime <= SIGRTMAX; ++realTime) sigaddset(&set, realTime);
  return set;
}

bool IsBlocked(const sigset_t& mask, int signalNumber) noexcept {
  // An invalid number yields -1, which counts as not blocked.
  return sigismember(&mask, signalNumber) == 1;
}

bool IsBlockedHere(int signalNumber) noexcept {
  sigset_t mask;
  // With a null new set the mask is only read.
  return pthread_sigmask(SIG_SETMASK, nullptr, &mask) == 0 && IsBlocked(mask, signalNumber);
}

bool IsIgnored(int signalNumber) noexcept {
  struct sigaction current {};
  // sa_handler is meaningful only without SA_SIGINFO, so the flag is tested first.
  return sigaction(signalNumber, nullptr, &current) == 0 && (current.sa_flags & SA_SIGINFO) == 0 &&
         current.sa_handler == SIG_IGN;
}

}  // namespace torvexa::posix
