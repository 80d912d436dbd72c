// The states a disk can be found in after a power cut, from the record of what the file system
// asked of it: everything before a flush barrier is on the disk; of the writes after it, any
// part may be, in any order, since a device may reorder writes between flushes. The states are
// the image at every barrier, every prefix of the writes that follow it, and random subsets of
// them.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "crash/write_log.hpp"

namespace torvexa::crash {

struct CrashState {
  std::string name;                  // b<barrier>, b<barrier>+<prefix length>, b<barrier>~<subset>
  std::size_t durableEnd = 0;        // every write before this record is on the disk
  std::vector<std::size_t> pending;  // and these writes after it, in the order they were sent
  bool afterRunEnd = false;          // a power cut after the run under test ended can give it
};

struct StateChoice {
  std::size_t subsetsPerBarrier = 2;
  unsigned seed = 1;
};

// States from the last barrier before the marker "start" (or the first record) onwards. A state
// counts as after the run's end when its last barrier is no earlier than the last barrier
// before the marker "end": once the run has ended, at least that much is on the disk.
std::vector<CrashState> EnumerateCrashStates(const std::vector<Record>& records, const StateChoice& choice);

// The disk image of `state`: a copy of `base`, the image the recording started from, with the
// state's writes applied in the order they were sent, in a new file at `image` (one there is
// removed first). Raises std::runtime_error on failure.
void BuildStateImage(const std::vector<Record>& records, const CrashState& state, const std::string& base,
                     const std::string& image);

}  // namespace torvexa::crash
