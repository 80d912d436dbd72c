// Named pipes as the tool's input, so a test can hold the tool mid-run.
#pragma once

#include <string>

namespace torvexa::testing {

void MakeFifo(const std::string& path);

// Opens the FIFO for writing once a reader has it open, which tells that the tool has reached
// its input; returns the descriptor. Fails the test after a generous wait.
int OpenFifoWhenReaderArrives(const std::string& path);

// Writes all of `bytes` to `descriptor`.
void WriteAll(int descriptor, const std::string& bytes);

}  // namespace torvexa::testing
