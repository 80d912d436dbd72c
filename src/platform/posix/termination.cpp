#include "platform/termination.hpp"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <csignal>

#include "platform/posix/inherited_descriptors.hpp"
#include "platform/posix/signal_sets.hpp"

namespace torvexa {

struct TerminationHeld::Saved {
  sigset_t previous;
  sigset_t held;  // the requests this hold acts on
};

TerminationHeld::TerminationHeld() : saved_(std::make_unique<Saved>()) {
  // A signal the caller blocked asks for nothing: it stays blocked, and is never taken for a
  // request to end, however long it has been pending.
  pthread_sigmask(SIG_SETMASK, nullptr, &saved_->previous);
  saved_->held = posix::TerminatingSignals();
  for (int signalNumber = 1; signalNumber <= SIGRTMAX; ++signalNumber) {
    if (sigismember(&saved_->held, signalNumber) == 1 && posix::IsBlocked(saved_->previous, signalNumber))
      sigdelset(&saved_->held, signalNumber);
  }
  pthread_sigmask(SIG_BLOCK, &saved_->held, nullptr);
}

TerminationHeld::~TerminationHeld() { pthread_sigmask(SIG_SETMASK, &saved_->previous, nullptr); }

std::optional<int> TerminationHeld::Pending() const noexcept {
  sigset_t pending;
  if (sigpending(&pending) != 0) return std::nullopt;
  for (int signalNumber = 1; signalNumber <= SIGRTMAX; ++signalNumber) {
    // A signal the caller ignored (nohup, a script's background job, trap '' INT) is held too,
    // since the kernel keeps a blocked signal pending even where it is ignored, but asks for
    // nothing: once let through it is dropped. Asked only of a signal that came, since the
    // program never sets one to be ignored, so that a hold costs no question per signal.
    if (sigismember(&saved_->held, signalNumber) == 1 && sigismember(&pending, signalNumber) == 1 &&
        !posix::IsIgnored(signalNumber))
      return signalNumber;
  }
  return std::nullopt;
}

void TerminationHeld::EndAsRequested(int request) noexcept {
  // The request is still pending: with its default action restored, letting it through ends the
  // process with that signal, as the waiting parent expects.
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(request, &action, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, request);
  pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  static_cast<void>(raise(request));
  _exit(128 + request);
}

void PrepareProcess() noexcept {
  static_cast<void>(std::signal(SIGPIPE, SIG_IGN));
  // A file-size limit then fails the write, which is reported, instead of killing the run.
  static_cast<void>(std::signal(SIGXFSZ, SIG_IGN));
  posix::RecordInheritedDescriptors();
}

}  // namespace torvexa
