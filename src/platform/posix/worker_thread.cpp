#include "platform/worker_thread.hpp"

#include <signal.h>

#include <system_error>

#include "platform/posix/signal_sets.hpp"

namespace torvexa {

std::optional<std::jthread> StartWorker(std::function<void()> work) {
  sigset_t blocked;
  sigset_t previous;
  sigemptyset(&blocked);
  for (const int signalNumber : posix::kCleanupSignals) sigaddset(&blocked, signalNumber);
  // A new thread inherits the signal mask of the thread that makes it.
  pthread_sigmask(SIG_BLOCK, &blocked, &previous);
  std::optional<std::jthread> worker;
  try {
    worker.emplace(std::move(work));
  } catch (const std::system_error&) {
    worker.reset();
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return worker;
}

}  // namespace torvexa
