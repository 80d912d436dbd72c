// Why a run failed, carried with the error from where it is raised to the one place that reports
// it, which turns it into the cause line on standard error. A raise site states the fact; the
// wording is the report's.
#pragma once

#include <cstdint>
#include <string>

namespace torvexa {

// A rule of the program's own that refused, where no system call failed.
enum class Rule : std::uint8_t {
  kNone,
  kPlantedLink,        // a link of `user` in the sticky directory `place`
  kPlantedFile,        // another user's file in a sticky directory others may write
  kLinkLeadsAway,      // past a link of `user`, the walk met what is not theirs
  kLinkedIn,           // a hard link in a directory others may write, or of another user's
  kNotOwnDescriptor,   // a descriptor name for no descriptor the run was started with
  kNoWriteBit,         // an output that no one may write
  kAccessDenied,       // an output the caller may not write
  kHeldByAnother,      // another process holds the output against its replacement
  kIsDirectory,        // a directory, or a name that can only be one (`.`, `..`, a trailing slash)
  kNameChanged,        // a name that led to another file by the time it was used
  kBusy,               // another run kept the file busy past the wait
  kInputChanged,       // the input changed length or content while it was read
  kRenameNotDone,      // the file system acknowledged a rename it did not do
  kRenameUnconfirmed,  // a rename answered an error, and the output may hold the new content
  kExtraName,          // a name after the output's, which the tool never takes
  kOutOfMemory,
  kInputUnreadable,   // a read of the input failed where no system error could be kept
  kOutputPageLost,    // the file system could not store a page of a mapped output
  kTooLargeForLimit,  // the new length is past the file-size limit the process runs under
  kNoRoomForLength,   // the file system has no room for the new length of an output written over
  kNoLastingPlace,    // no directory that keeps a backup across a restart would take one
  kStandardOutputUnusable,
};

struct Cause {
  int systemError = 0;  // the system's error number, 0 when a rule refused
  Rule rule = Rule::kNone;
  std::uint32_t user = 0;  // the user a link or file rule names
  std::string place;       // the directory a link or file rule names
  // The name the cause is about, where it is not the run's input or output as the user gave it
  // (the third name, the step where a walk stopped).
  std::string name;

  [[nodiscard]] bool Known() const noexcept { return systemError != 0 || rule != Rule::kNone; }
};

[[nodiscard]] inline Cause SystemCause(int systemError) {
  Cause cause;
  cause.systemError = systemError;
  return cause;
}

[[nodiscard]] inline Cause RuleCause(Rule rule) {
  Cause cause;
  cause.rule = rule;
  return cause;
}

}  // namespace torvexa
