// What the POSIX units share about file status: identities, and the rules for what another user
// put in a shared directory.
#pragma once

#include <sys/stat.h>

#include "platform/file_identity.hpp"

namespace torvexa::posix {

[[nodiscard]] inline FileIdentity IdentityFromStatus(const struct stat& status) noexcept {
  return {.volume = static_cast<std::uint64_t>(status.st_dev),
          .index = static_cast<std::uint64_t>(status.st_ino)};
}

// A sticky directory that users other than its owner may write: /tmp, or a group's drop
// directory such as one of mode 1770. Whatever the system's own protections are set to, what
// others put there is never trusted.
[[nodiscard]] bool IsSharedPlace(const struct stat& directory) noexcept;

// An entry of a shared place that belongs to neither the caller nor the directory's owner was
// put there by someone else: such a link is never followed and such a file never written, so
// that nobody can steer a run, the superuser's above all, into or through what they planted.
[[nodiscard]] bool IsPlantedEntry(const struct stat& directory, const struct stat& entry) noexcept;

// An entry of a shared place that is no directory and has other names, and is not the caller's
// own, may be another user's file or link linked in there: its owner says nothing about who put
// it there. The same holds in a directory of another user's (neither the caller nor root) for
// such an entry that is not that user's. For the superuser none counts as its own, since its own
// files are what such a link would lead to.
[[nodiscard]] bool IsLinkedInEntry(const struct stat& directory, const struct stat& entry) noexcept;

}  // namespace torvexa::posix
