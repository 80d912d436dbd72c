// The rules for what another user put in a shared place, judged from status alone: which
// directories are shared, which entries count as planted, which as linked in from elsewhere, and
// where a walk may go past another user's link.
#include <sys/stat.h>
#include <unistd.h>

#include <optional>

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

// Past a link of another user's: where the walk may go on, and where it may end.
TEST(PastAnotherUsersLink, EveryDirectoryEnteredIsTheirsOrSearchableByEveryone) {
  const uid_t caller = geteuid();
  const uid_t linkOwner = caller + 1000;
  const uid_t thirdUser = caller + 2000;
  struct Case {
    const char* label;
    struct stat directory;
    bool entered;
  };
  const Case cases[] = {
      {"their own closed directory", Status(S_IFDIR | 00700, linkOwner), true},
      {"the root directory", Status(S_IFDIR | 00755, 0), true},
      {"a directory all may search but not list", Status(S_IFDIR | 00711, 0), true},
      {"/tmp", Status(S_IFDIR | 01777, 0), true},
      {"someone's home open to all", Status(S_IFDIR | 00755, thirdUser), true},
      {"root's vault", Status(S_IFDIR | 00700, 0), false},
      {"a colleague's private directory", Status(S_IFDIR | 00700, thirdUser), false},
      {"a directory only its group may search", Status(S_IFDIR | 00750, thirdUser), false},
      // The user may be of its group, which others' search bit does not open it to.
      {"a directory closed to its group alone", Status(S_IFDIR | 00705, thirdUser), false},
      {"the caller's own closed directory", Status(S_IFDIR | 00700, caller), false},
  };
  for (const Case& each : cases) {
    EXPECT_EQ(MayEnterPastLink(linkOwner, each.directory, false), each.entered) << each.label;
  }
  // An access control list may close a directory to the user by name, whatever its bits say.
  EXPECT_FALSE(MayEnterPastLink(linkOwner, Status(S_IFDIR | 00755, thirdUser), true));
  EXPECT_TRUE(MayEnterPastLink(linkOwner, Status(S_IFDIR | 00700, linkOwner), true));
}

TEST(PastAnotherUsersLink, FurtherLinksAreTheirsRootsOrTheCallers) {
  const uid_t caller = geteuid();
  const uid_t linkOwner = caller + 1000;
  EXPECT_TRUE(MayFollowPastLink(linkOwner, Status(S_IFLNK | 0777, linkOwner)));
  EXPECT_TRUE(MayFollowPastLink(linkOwner, Status(S_IFLNK | 0777, 0)));  // /lib -> usr/lib
  EXPECT_TRUE(MayFollowPastLink(linkOwner, Status(S_IFLNK | 0777, caller)));
  EXPECT_FALSE(MayFollowPastLink(linkOwner, Status(S_IFLNK | 0777, caller + 2000)));
}

TEST(PastAnotherUsersLink, TheEndAndItsDirectoryAreTheirsOrANormalCallersOwn) {
  const uid_t caller = geteuid();
  const uid_t linkOwner = caller + 1000;
  const uid_t thirdUser = caller + 2000;
  const struct stat theirDirectory = Status(S_IFDIR | 00755, linkOwner);
  const struct stat theirFile = Status(S_IFREG | 0644, linkOwner);
  struct Case {
    const char* label;
    struct stat directory;
    std::optional<struct stat> entry;  // nothing: a name to be created
    bool ends;
  };
  const Case cases[] = {
      {"their file in their directory", theirDirectory, theirFile, true},
      {"a new name in their directory", theirDirectory, std::nullopt, true},
      {"their file in /tmp", Status(S_IFDIR | 01777, 0), theirFile, false},
      {"a new name in /tmp", Status(S_IFDIR | 01777, 0), std::nullopt, false},
      {"their file in a third user's directory", Status(S_IFDIR | 00777, thirdUser), theirFile, false},
      {"a third user's file in their directory", theirDirectory, Status(S_IFREG | 0600, thirdUser), false},
      {"a third user's file in a third user's directory", Status(S_IFDIR | 00755, thirdUser),
       Status(S_IFREG | 0644, thirdUser), false},
      // /etc/passwd: the superuser's own file is never the caller's to reach this way.
      {"root's file in root's directory", Status(S_IFDIR | 00755, 0), Status(S_IFREG | 0644, 0), false},
  };
  for (const bool reading : {true, false}) {
    for (const Case& each : cases) {
      EXPECT_EQ(MayEndPastLink(linkOwner, each.directory, each.entry ? &*each.entry : nullptr, reading),
                each.ends)
          << each.label << (reading ? ", read" : ", written");
    }
  }
  // A normal user's own file, and a new name in their own directory, reached through a
  // colleague's link: read, but never written, which is what such a link would be planted for.
  // For the superuser these are root's files, as above.
  const struct stat callersDirectory = Status(S_IFDIR | 00755, caller);
  const struct stat callersFile = Status(S_IFREG | 0600, caller);
  for (const bool reading : {true, false}) {
    const bool ends = reading && caller != 0;
    EXPECT_EQ(MayEndPastLink(linkOwner, callersDirectory, &callersFile, reading), ends) << reading;
    EXPECT_EQ(MayEndPastLink(linkOwner, callersDirectory, nullptr, reading), ends) << reading;
    EXPECT_EQ(MayEndPastLink(linkOwner, callersDirectory, &theirFile, reading), ends) << reading;
    EXPECT_EQ(MayEndPastLink(linkOwner, theirDirectory, &callersFile, reading), ends) << reading;
  }
}

}  // namespace
}  // namespace torvexa::posix
