#include "platform/windows/held_file_wait.hpp"

#include <chrono>
#include <thread>

#include "platform/file_lock.hpp"

namespace torvexa::windows {

bool IsKeptOutByHolder(DWORD error) noexcept { return error == ERROR_SHARING_VIOLATION; }

bool PauseForHolder() noexcept {
  if (std::chrono::steady_clock::now() >= RunWaitDeadline()) return false;
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return true;
}

}  // namespace torvexa::windows
