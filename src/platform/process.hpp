// Process-wide settings made once, before the run starts.
#pragma once

namespace torvexa {

// Makes a write to a pipe whose reader has gone, or past a file-size limit, fail as a write, to
// be reported, rather than end the process unannounced; and notes which descriptors the process
// was started with, before the program opens any of its own.
void PrepareProcess() noexcept;

}  // namespace torvexa
