#include "platform/windows/held_file_wait.hpp"

namespace torvexa::windows {

bool IsKeptOutByHolder(DWORD error) noexcept { return error == ERROR_SHARING_VIOLATION; }

}  // namespace torvexa::windows
