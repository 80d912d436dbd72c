// Small helpers for the program's system calls.
#pragma once

#include <cerrno>
#include <string>

namespace torvexa::posix {

// The result of `call`, a system call answering -1 and errno on failure, made again for as long
// as a signal interrupts it before it has done anything (EINTR).
template <typename Call>
[[nodiscard]] auto RetryInterrupted(const Call& call) noexcept(noexcept(call())) {
  for (;;) {
    const auto result = call();
    if (result >= 0 || errno != EINTR) return result;
  }
}

// The path through /proc that reaches the file an open descriptor holds, whatever has become of
// the file's names: for a file that has none, or a handle that only names one (O_PATH).
[[nodiscard]] inline std::string ProcessDescriptorPath(int descriptor) {
  return "/proc/self/fd/" + std::to_string(descriptor);
}

}  // namespace torvexa::posix
