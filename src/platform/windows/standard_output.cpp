#include "platform/standard_output.hpp"

#include <windows.h>

namespace torvexa {

StandardOutputKind OpenStandardOutput() noexcept {
  const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
  if (output == INVALID_HANDLE_VALUE || output == nullptr) return {};
  SetLastError(NO_ERROR);
  const DWORD type = GetFileType(output);
  if (type == FILE_TYPE_UNKNOWN && GetLastError() != NO_ERROR) return {};
  return {.usable = true, .isTerminal = type == FILE_TYPE_CHAR};
}

int WriteStandardOutput(std::string_view bytes) noexcept {
  const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
  while (!bytes.empty()) {
    DWORD written = 0;
    if (WriteFile(output, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) == 0) {
      return static_cast<int>(GetLastError());
    }
    if (written == 0) return ERROR_WRITE_FAULT;
    bytes.remove_prefix(written);
  }
  return 0;
}

}  // namespace torvexa
