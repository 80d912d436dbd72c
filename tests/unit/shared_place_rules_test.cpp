// The rules for what another user put in a shared place, judged from status alone: which
// directories are shared, which entries count as planted, and which as linked in from elsewhere.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/posix/file_status.hpp"

namespace torvexa::posix {
namespace {

struct stat Status(mode_t mode, uid_t owner, nlink_t links = 1) {
  struct stat status {};
  status.st_mode = mode;
  status.st_uid = owner;
  status.st_nlink = links;
  return status;
}

TEST(SharedPlace, StickyDirectoriesOthersMayWrite) {
  struct Case {
    mode_t mode;
    bool shared;
  };
  const Case cases[] = {
      {S_IFDIR | 01777, true},   // /tmp
      {S_IFDIR | 01770, true},   // a group's drop directory
      {S_IFDIR | 01775, true},   // an access control list's mask shows as the group bits
      {S_IFDIR | 01730, true},   // writable and searchable, not listable
      {S_IFDIR | 01755, false},  // sticky, but only its owner writes
      {S_IFDIR | 00777, false},  // writable by all, not sticky
      {S_IFDIR | 00770, false}, {S_IFREG | 01777, false},  // no directory
  };
  for (const Case& each : cases) {
    EXPECT_EQ(IsSharedPlace(Status(each.mode, 0)), each.shared) << std::oct << each.mode;
  }
}

TEST(SharedPlace, PlantedEntriesBelongToNeitherTheCallerNorTheDirectorysOwner) {
  const uid_t caller = geteuid();
  const uid_t someoneElse = caller + 1000;
  const uid_t directoryOwner = caller + 2000;
  const struct stat shared = Status(S_IFDIR | 01770, directoryOwner);
  const struct stat unshared = Status(S_IFDIR | 00777, directoryOwner);
  EXPECT_TRUE(IsPlantedEntry(shared, Status(S_IFLNK | 0777, someoneElse)));
  EXPECT_TRUE(IsPlantedEntry(shared, Status(S_IFIFO | 0666, someoneElse)));
  EXPECT_FALSE(IsPlantedEntry(shared, Status(S_IFLNK | 0777, caller)));
  EXPECT_FALSE(IsPlantedEntry(shared, Status(S_IFLNK | 0777, directoryOwner)));
  EXPECT_FALSE(IsPlantedEntry(unshared, Status(S_IFLNK | 0777, someoneElse)));
}

TEST(SharedPlace, EntriesWithOtherLinksAreNeverTrustedForTheirOwner) {
  const uid_t caller = geteuid();
  const struct stat shared = Status(S_IFDIR | 01777, 0);
  const struct stat unshared = Status(S_IFDIR | 00755, 0);
  // Root's own file or link, linked in: its owner says nothing about who put it there.
  EXPECT_TRUE(IsLinkedInEntry(shared, Status(S_IFREG | 0600, 0, 2)));
  EXPECT_TRUE(IsLinkedInEntry(shared, Status(S_IFLNK | 0777, 0, 2)));
  EXPECT_TRUE(IsLinkedInEntry(shared, Status(S_IFREG | 0600, caller + 1000, 2)));
  EXPECT_FALSE(IsLinkedInEntry(shared, Status(S_IFREG | 0600, 0, 1)));
  EXPECT_FALSE(IsLinkedInEntry(shared, Status(S_IFDIR | 0755, caller + 1000, 3)));
  EXPECT_FALSE(IsLinkedInEntry(unshared, Status(S_IFREG | 0600, 0, 2)));
  // A user's own file with a second name is theirs; for the superuser no file is.
  EXPECT_EQ(IsLinkedInEntry(shared, Status(S_IFREG | 0600, caller, 2)), caller == 0);
}

TEST(SharedPlace, AnotherUsersDirectoryHoldsOnlyTheirOwnFilesWithOtherLinks) {
  const uid_t caller = geteuid();
  const uid_t directoryOwner = caller + 2000;
  const struct stat others = Status(S_IFDIR | 00755, directoryOwner);
  const struct stat callers = Status(S_IFDIR | 00755, caller);
  // Root's file, or a third user's, with a second name in someone's home: linked in.
  EXPECT_TRUE(IsLinkedInEntry(others, Status(S_IFREG | 0600, 0, 2)));
  EXPECT_TRUE(IsLinkedInEntry(others, Status(S_IFREG | 0600, caller + 1000, 2)));
  // The directory owner's own files, with or without other names, and anything with one name.
  EXPECT_FALSE(IsLinkedInEntry(others, Status(S_IFREG | 0600, directoryOwner, 2)));
  EXPECT_FALSE(IsLinkedInEntry(others, Status(S_IFREG | 0600, 0, 1)));
  // The caller's own directory, and root's, are the caller's to trust.
  EXPECT_FALSE(IsLinkedInEntry(callers, Status(S_IFREG | 0600, caller + 1000, 2)));
  EXPECT_FALSE(IsLinkedInEntry(Status(S_IFDIR | 00755, 0), Status(S_IFREG | 0600, caller + 1000, 2)));
}

}  // namespace
}  // namespace torvexa::posix
