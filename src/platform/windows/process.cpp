#include "platform/process.hpp"

#include <windows.h>

#include "platform/windows/console_events.hpp"

namespace torvexa {

// A write to a closed pipe already fails with an error here; only the system's own dialog
// boxes for failing drives are turned off, so that errors reach the report. The console
// control handler serves from the first instant: before it, the system's default handler
// decides, and not every system's ends the process with STATUS_CONTROL_C_EXIT.
void PrepareProcess() noexcept {
  windows::WatchConsoleEvents();
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
}

}  // namespace torvexa
