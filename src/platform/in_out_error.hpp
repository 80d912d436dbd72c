// Turns a failed console write's system error into the EInOutError the user sees.
#pragma once

#include "errors/errors.hpp"

namespace torvexa {

// `systemError` is the operating system's error number of the failed write.
[[nodiscard]] EInOutError InOutErrorFromSystem(int systemError);

}  // namespace torvexa
