#include "platform/threads.hpp"

#include <sched.h>
#include <signal.h>

#include <algorithm>
#include <system_error>

#include "platform/posix/signal_sets.hpp"

namespace torvexa {

unsigned UsableCores() noexcept {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof allowed, &allowed) == 0)
    return static_cast<unsigned>(std::max(CPU_COUNT(&allowed), 1));
  return std::max(std::thread::hardware_concurrency(), 1U);
}

std::optional<std::jthread> StartWorker(std::function<void()> work) {
  // A new thread inherits the signal mask of the thread that makes it. Blocked there, every
  // request to end reaches the main thread, which holds it or cleans up; a blocked signal that
  // is ignored stays ignored.
  const sigset_t blocked = posix::TerminatingSignals();
  sigset_t previous;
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
