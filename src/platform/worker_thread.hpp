// A second thread of the program's own, for work that runs beside the main thread.
#pragma once

#include <functional>
#include <optional>
#include <thread>

namespace torvexa {

// Starts `work` on a new thread that leaves SIGINT, SIGTERM and SIGHUP to the main thread, so
// their cleanup runs where the temporary file is managed. Returns nothing when the system
// refuses another thread; the caller then does the work itself.
[[nodiscard]] std::optional<std::jthread> StartWorker(std::function<void()> work);

}  // namespace torvexa
