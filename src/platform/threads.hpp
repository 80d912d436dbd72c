// The program's own threads: how many the processors allow, and starting one beside the main
// thread.
#pragma once

#include <functional>
#include <optional>
#include <thread>

namespace torvexa {

// The processors this process may be scheduled on (its affinity, as taskset sets it), at least 1.
[[nodiscard]] unsigned UsableCores() noexcept;

// Starts `work` on a new thread that leaves every request to end the process (SIGINT, SIGTERM,
// SIGHUP and the like) to the main thread, so that it is held or cleaned up after where the
// output is managed. Returns nothing when the system refuses another thread; the caller then
// does the work itself.
[[nodiscard]] std::optional<std::jthread> StartWorker(std::function<void()> work);

}  // namespace torvexa
