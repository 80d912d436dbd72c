#include "platform/termination.hpp"

#include <windows.h>

#include <array>
#include <atomic>
#include <cstring>

#include "platform/windows/console_events.hpp"

namespace torvexa {

namespace {

constexpr int kNoEvent = -1;
// What a process that a console control event ends exits with.
constexpr UINT kControlExit = 0xC000013A;  // STATUS_CONTROL_C_EXIT

std::atomic<int> gHolds{0};
std::atomic<int> gPendingEvent{kNoEvent};

// Read by the handler without allocating: the one unpublished temporary file.
std::array<wchar_t, 32768 + 64> gRemovalPath{};
std::atomic<bool> gRemovalArmed{false};

void RemovePendingFile() noexcept {
  // The file shares deletion: it goes once the exit closes the program's handle on it.
  if (gRemovalArmed.exchange(false)) DeleteFileW(gRemovalPath.data());
}

// Ends the process from whichever thread the event came on, once the temporary file is dealt
// with. ExitProcess would first run every library's detach code, which takes the loader's lock
// and the runtime's; the main thread, stopped anywhere, may hold either, and the process then
// never ends. TerminateProcess takes no lock, and loses nothing: the console text written so far
// went out through WriteFile, which leaves nothing behind in the process.
[[noreturn]] void EndForControlEvent() noexcept {
  RemovePendingFile();
  TerminateProcess(GetCurrentProcess(), kControlExit);
  // Not reached: the process ends with the calling thread. Should the system refuse, the exit
  // that runs the detach code is the one left.
  ExitProcess(kControlExit);
}

BOOL WINAPI OnConsoleEvent(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT &&
      event != CTRL_LOGOFF_EVENT && event != CTRL_SHUTDOWN_EVENT) {
    return FALSE;
  }
  if (gHolds.load() > 0) {
    int none = kNoEvent;
    gPendingEvent.compare_exchange_strong(none, static_cast<int>(event));
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) return TRUE;
    // After a close the system ends the process as soon as the handler returns: it waits for
    // the program to put things right and end the process itself.
    for (;;) Sleep(INFINITE);
  }
  // Ended here, not by the default handler: not every system's default handler exits with
  // STATUS_CONTROL_C_EXIT, and a script must never see an interrupted run succeed.
  EndForControlEvent();
}

}  // namespace

namespace windows {

void WatchConsoleEvents() noexcept {
  static const bool installed = SetConsoleCtrlHandler(OnConsoleEvent, TRUE) != 0;
  static_cast<void>(installed);
}

bool ArmRemoval(std::wstring_view path) noexcept {
  WatchConsoleEvents();
  if (path.size() >= gRemovalPath.size()) return false;
  gRemovalArmed.store(false);
  std::memcpy(gRemovalPath.data(), path.data(), path.size() * sizeof(wchar_t));
  gRemovalPath[path.size()] = L'\0';
  gRemovalArmed.store(true);
  return true;
}

void DisarmRemoval() noexcept { gRemovalArmed.store(false); }

}  // namespace windows

struct TerminationHeld::Saved {};

TerminationHeld::TerminationHeld() {
  windows::WatchConsoleEvents();
  gHolds.fetch_add(1);
}

TerminationHeld::~TerminationHeld() {
  if (gHolds.fetch_sub(1) == 1) {
    const int event = gPendingEvent.load();
    if (event != kNoEvent) EndAsRequested(event);
  }
}

std::optional<int> TerminationHeld::Pending() const noexcept {
  const int event = gPendingEvent.load();
  if (event == kNoEvent) return std::nullopt;
  return event;
}

void TerminationHeld::EndAsRequested(int /*request*/) noexcept { EndForControlEvent(); }

// A write to a closed pipe already fails with an error here; only the system's own dialog
// boxes for failing drives are turned off, so that errors reach the report. The console
// control handler serves from the first instant: before it, the system's default handler
// decides, and not every system's ends the process with STATUS_CONTROL_C_EXIT.
void PrepareProcess() noexcept {
  windows::WatchConsoleEvents();
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
}

}  // namespace torvexa
