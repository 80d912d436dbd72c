#include "platform/process.hpp"

#include <windows.h>

namespace torvexa {

// A write to a closed pipe already fails with an error here; only the system's own dialog
// boxes for failing drives are turned off, so that errors reach the report.
void PrepareProcess() noexcept { SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX); }

}  // namespace torvexa
