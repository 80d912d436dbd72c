// What the POSIX units share about file status: identities, and the rules for what another user
// put in a shared directory.
#pragma once

#include <sys/stat.h>

#include "platform/file_handle.hpp"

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

// Past a link of `linkOwner`'s, a user who is neither root nor the caller, a walk goes only where
// that user could go and ends only at what is theirs, so that following the link shows or
// changes nothing its owner could not: a user's link to their own file in their own directory,
// absolute or not, is followed, and one that leads into a directory its owner cannot search, or
// to anyone else's file, is not.
//  - a directory entered (`..` and the root of an absolute target included) must be theirs or
//    searchable by everyone: by its group and by others, whichever of them the user is, and
//    without an access control list of its own (`hasAccessList`), which may close it to the
//    user by name;
//  - a further link must be theirs, root's or the caller's, since a third user's would bind the
//    rest of the walk to someone else as well;
//  - the entry the walk ends at (`entry`, or nothing for a name to be created) and the directory
//    holding it must be theirs or, for a caller other than root who only reads it (`reading`),
//    the caller's own: the superuser's own files are what such a link would be made to reach,
//    and a normal user's own files what it would be made to overwrite.
[[nodiscard]] bool MayEnterPastLink(uid_t linkOwner, const struct stat& directory,
                                    bool hasAccessList) noexcept;
[[nodiscard]] bool MayFollowPastLink(uid_t linkOwner, const struct stat& link) noexcept;
[[nodiscard]] bool MayEndPastLink(uid_t linkOwner, const struct stat& directory, const struct stat* entry,
                                  bool reading) noexcept;

}  // namespace torvexa::posix
