// What the POSIX units share about file status: identities, and the rule for files that another
// user put in a shared directory.
#pragma once

#include <sys/stat.h>

#include "platform/file_identity.hpp"

namespace torvexa::posix {

[[nodiscard]] inline FileIdentity IdentityFromStatus(const struct stat& status) noexcept {
  return {.volume = static_cast<std::uint64_t>(status.st_dev),
          .index = static_cast<std::uint64_t>(status.st_ino)};
}

// An entry of a sticky, world-writable directory (/tmp and the like) that belongs to neither the
// caller nor the directory's owner was put there by someone else. Whatever the system's own
// protections are set to, such a link is never followed and such a file never written, so that
// nobody can steer a run, the superuser's above all, into or through what they planted.
[[nodiscard]] bool IsPlantedEntry(const struct stat& directory, const struct stat& entry) noexcept;

}  // namespace torvexa::posix
