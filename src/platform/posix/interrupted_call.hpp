// A system call that a signal interrupts before it has done anything fails with EINTR; the
// program's calls are then simply made again.
#pragma once

#include <cerrno>

namespace torvexa::posix {

// The result of `call`, a system call answering -1 and errno on failure, made again for as long
// as it is interrupted.
template <typename Call>
[[nodiscard]] auto RetryInterrupted(const Call& call) noexcept(noexcept(call())) {
  for (;;) {
    const auto result = call();
    if (result >= 0 || errno != EINTR) return result;
  }
}

}  // namespace torvexa::posix
