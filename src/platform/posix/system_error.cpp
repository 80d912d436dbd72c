/*
 * Gives callers errno and EFBIG without their including the system header.
 */
#include "platform/system_error.hpp"

#include <cerrno>

namespace torvexa {

int LastSystemError() noexcept { return errno; }

int FileTooLargeError() noexcept { return EFBIG; }

}  // namespace torvexa
