// Ctrl-C, Ctrl-Break and a closed console arrive as console control events, on a thread the
// system starts for them. One handler serves the whole program: while a TerminationHeld exists
// it notes the event and keeps the process alive; otherwise it removes the temporary file not
// yet published and ends the process with STATUS_CONTROL_C_EXIT, as the event would have.
#pragma once

#include <string_view>

namespace torvexa::windows {

// Installs the handler, once; the process does so as it starts (PrepareProcess).
void WatchConsoleEvents() noexcept;

// The one temporary file the handler removes; false when its path is too long to keep.
[[nodiscard]] bool ArmRemoval(std::wstring_view path) noexcept;
void DisarmRemoval() noexcept;

}  // namespace torvexa::windows
