// How an output is written, chosen from what its name leads to. The one place that decides it.
#pragma once

#include "platform/output_target.hpp"

namespace torvexa {

enum class OutputMode {
  kReplace,            // new content in a temporary file beside the output, moved over it in one step
  kOverwrite,          // the output keeps its inode: written over behind a complete backup
  kThroughDescriptor,  // an inherited descriptor, written as the shell would: never replaced or cut
  kStraight,           // a device, FIFO or socket, written as it is
  kRefuse,             // "Cannot create file"
};

struct OutputFacts {
  TargetKind kind = TargetKind::kNew;
  bool isInput = false;         // the existing output is the very file being read
  bool mustBeInput = false;     // the run rewrites its input in place, so the output has to be it
  bool planted = false;         // another user's file in a shared sticky directory
  bool mayBeWritten = false;    // a write permission the caller may use
  bool hasOtherLinks = false;   // other names lead to the same file
  bool keepsOwnership = false;  // a new file can be given the output's owner and group
};

// The first choice for an output.
[[nodiscard]] OutputMode ChooseOutputMode(const OutputFacts& facts) noexcept;

// Whether an output that Replace could not serve (no temporary file beside it, or no rename over
// it) may be written over in place instead. A file with other names never is: keeping its inode
// would let whoever linked it steer the rewrite into their target.
[[nodiscard]] bool OverwriteMayServe(const OutputFacts& facts) noexcept;

}  // namespace torvexa
