// How an output is written, chosen from what its name leads to: the one place that decides it,
// the first choice and what serves when Replace cannot. Its rules are those of the manual's
// SAFETY section, in its order.
#pragma once

#include "platform/output_target.hpp"
#include "platform/temporary_file.hpp"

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
  bool isInput = false;        // the existing output is the very file being read
  bool mustBeInput = false;    // the run rewrites its input in place, so the output has to be it
  bool planted = false;        // another user's file in a shared sticky directory
  bool mayBeWritten = false;   // a write permission the caller may use
  bool hasOtherLinks = false;  // other names lead to the same file
  Ownership ownership = Ownership::kWouldBeLost;  // whether a new file can keep the output's owner
};

// The way to write an output with `facts`. With `replaceRefused` kNone, the first choice; with
// the reason Replace could not serve (no temporary file beside the output, no rename over it, a
// changed name, a failure), the way that serves instead: Overwrite for a regular file the caller
// may write when only the room or the rename was missing, else a refusal. A file with other
// names is never written over: keeping its inode would let whoever linked it steer the rewrite
// into their target.
[[nodiscard]] OutputMode ChooseOutputMode(const OutputFacts& facts,
                                          Refusal replaceRefused = Refusal::kNone) noexcept;

}  // namespace torvexa
