/*
 * Judges the directory from the given facts alone, without system calls.
 */
#include "platform/temporary_directory_rule.hpp"

namespace torvexa {

bool TrustsTemporaryDirectory(const TemporaryDirectoryFacts& facts) noexcept {
  if (facts.callerIsSuperuser || !facts.absolute || !facts.opened) return false;
  // Write access for others is accepted only with the sticky bit.
  return facts.ownedByCallerOrRoot && (!facts.othersMayWrite || facts.sticky);
}

}  // namespace torvexa
