#include "platform/system_error_text.hpp"

#include <cerrno>
#include <cstring>

namespace torvexa {

std::string SystemErrorText(int systemError) {
  // The program never sets a locale, so the texts are the C locale's English.
  char text[256];
  return strerror_r(systemError, text, sizeof text);
}

int LastSystemError() noexcept { return errno; }

}  // namespace torvexa
