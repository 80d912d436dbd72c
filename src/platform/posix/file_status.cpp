#include "platform/posix/file_status.hpp"

#include <unistd.h>

namespace torvexa::posix {

bool IsSharedPlace(const struct stat& directory) noexcept {
  // With an access control list the group bits are its mask, which bounds every named user and
  // group: a list that lets anyone but the owner write shows as a group write bit.
  return S_ISDIR(directory.st_mode) && (directory.st_mode & S_ISVTX) != 0 &&
         (directory.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

bool IsPlantedEntry(const struct stat& directory, const struct stat& entry) noexcept {
  const uid_t caller = geteuid();
  return IsSharedPlace(directory) && entry.st_uid != caller && entry.st_uid != directory.st_uid;
}

bool IsLinkedInEntry(const struct stat& directory, const struct stat& entry) noexcept {
  const uid_t caller = geteuid();
  const bool callersOwn = caller != 0 && entry.st_uid == caller;
  if (S_ISDIR(entry.st_mode) || entry.st_nlink < 2 || callersOwn) return false;
  // In another user's own directory only that user could have linked it in, and a file of
  // someone else's there is what such a link would be.
  const bool othersDirectory = directory.st_uid != caller && directory.st_uid != 0;
  return IsSharedPlace(directory) || (othersDirectory && entry.st_uid != directory.st_uid);
}

bool MayEnterPastLink(uid_t linkOwner, const struct stat& directory, bool hasAccessList) noexcept {
  constexpr mode_t kSearchByAll = S_IXGRP | S_IXOTH;
  return directory.st_uid == linkOwner ||
         (!hasAccessList && (directory.st_mode & kSearchByAll) == kSearchByAll);
}

bool MayFollowPastLink(uid_t linkOwner, const struct stat& link) noexcept {
  return link.st_uid == linkOwner || link.st_uid == 0 || link.st_uid == geteuid();
}

bool MayEndPastLink(uid_t linkOwner, const struct stat& directory, const struct stat* entry,
                    bool reading) noexcept {
  const uid_t caller = geteuid();
  const auto isTheirs = [&](const struct stat& status) {
    return status.st_uid == linkOwner || (reading && caller != 0 && status.st_uid == caller);
  };
  return isTheirs(directory) && (entry == nullptr || isTheirs(*entry));
}

}  // namespace torvexa::posix
