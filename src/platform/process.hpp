// Process-wide settings made once, before the run starts.
#pragma once

namespace torvexa {

// Makes a write to a pipe whose reader has gone fail as a write, to be reported, rather than
// end the process unannounced.
void PrepareProcess() noexcept;

}  // namespace torvexa
