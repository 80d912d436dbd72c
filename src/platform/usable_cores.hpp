// How many processors the program may run its threads on.
#pragma once

namespace torvexa {

// The processors this process may be scheduled on (its affinity, as taskset sets it), at least 1.
[[nodiscard]] unsigned UsableCores() noexcept;

}  // namespace torvexa
