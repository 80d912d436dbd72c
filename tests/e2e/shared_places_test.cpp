// Paths an attacker prepared, walked by root as input, as output and in place, with the kernel's
// own protections off and on: a link in a middle component, links, FIFOs and files in a sticky
// directory a group may write, an attacker's directory in a shared one, root's link that leads
// on to a planted one, a link that climbs out with `..`, an attacker's link through a directory
// the attacker cannot search or to someone else's file, and one of root's links or files linked
// into a shared place. None is followed, read or written, and nothing beyond them changes. The
// guards after the table keep what must keep working: root's own links, a user's own files and
// links (an absolute link to the user's own file included), a user's link to a group file, a
// bind mount and a descriptor of a deleted file. Last, the copies a run makes of what others
// linked or moved where it finds them: none is more open than its input.
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/console_text.hpp"
#include "support/expectations.hpp"
#include "support/protection_sysctls.hpp"
#include "support/reference.hpp"
#include "support/scratch_directory.hpp"
#include "support/tool_process.hpp"

namespace torvexa::testing {
namespace {

using Names = std::set<std::string>;

constexpr const char* kSecret = "root's secret configuration";
constexpr const char* kDeeperSecret = "root's deeper secret";
constexpr const char* kPublic = "root's file that all may read";
constexpr const char* kColleaguesFirmware = "a colleague's firmware";

enum class Use { kInput, kOutput, kInPlace };

// A root-owned scratch directory with root's vault (0700) and two shared places: `tmp`, sticky
// and writable by all, and `group`, sticky and writable by the attacker's group.
class AttackerPlaces : public ::testing::Test {
 public:
  void SetUp() override {
    if (TestingWindowsBuild()) GTEST_SKIP() << "these cases use POSIX owners, links and procfs";
    if (geteuid() != 0) GTEST_SKIP() << "the attacker's files must belong to another user than the caller";
    std::string reason;
    attacker_ = UnprivilegedUser(reason);
    if (!attacker_) GTEST_SKIP() << reason;
    ASSERT_EQ(chmod(scratch_.Path().c_str(), 0755), 0);
    scratch_.MakeDirectory("vault", 0700);
    scratch_.MakeDirectory("vault/sub", 0700);
    scratch_.Write("vault/conf", kSecret, 0600);
    scratch_.Write("vault/sub/secret.conf", kDeeperSecret, 0600);
    scratch_.MakeDirectory("etc", 0755);
    scratch_.Write("etc/passwd", kPublic, 0644);
    scratch_.MakeDirectory("tmp", 01777);
    scratch_.MakeDirectory("group", 01770);
    ASSERT_EQ(chown((scratch_ / "group").c_str(), 0, static_cast<gid_t>(*attacker_)), 0);
    scratch_.Write("in.bin", input_);
  }

  // Makes `name` with `make` and gives it to the attacker.
  void Plant(const std::string& name, const std::function<int(const char*)>& make) const {
    const std::string path = scratch_ / name;
    ASSERT_EQ(make(path.c_str()), 0) << path << ": " << std::strerror(errno);
    ASSERT_EQ(lchown(path.c_str(), *attacker_, static_cast<gid_t>(*attacker_)), 0);
  }

  void PlantLink(const std::string& name, const std::string& target) const {
    Plant(name, [&target](const char* path) { return symlink(target.c_str(), path); });
  }

  void PlantDirectory(const std::string& name) const {
    Plant(name, [](const char* path) { return mkdir(path, 0755); });
  }

  [[nodiscard]] std::string At(const std::string& name) const { return scratch_ / name; }

  // Gives `name` to `user` and that user's own group.
  void GiveTo(const std::string& name, uid_t user) const {
    ASSERT_EQ(lchown(At(name).c_str(), user, static_cast<gid_t>(user)), 0)
        << name << ": " << std::strerror(errno);
  }

  // The attacker's directory in the shared /tmp, with the attacker's own empty file.
  void PlantOwnFile() const {
    PlantDirectory("tmp/evildir");
    Plant("tmp/evildir/own.bin", [](const char* path) {
      const int made = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
      return made < 0 ? -1 : close(made);
    });
  }

  // A third user's home, open to all, with a firmware file of theirs and a private directory
  // (0700) holding a directory `x`.
  void MakeColleaguesHome() const {
    scratch_.MakeDirectory("home-colleague", 0755);
    scratch_.Write("home-colleague/fw.bin", kColleaguesFirmware, 0600);
    scratch_.MakeDirectory("home-colleague/private", 0700);
    scratch_.MakeDirectory("home-colleague/private/x", 0755);
    for (const char* name :
         {"home-colleague", "home-colleague/fw.bin", "home-colleague/private", "home-colleague/private/x"}) {
      GiveTo(name, Colleague());
    }
  }

  [[nodiscard]] const ScratchDirectory& Scratch() const { return scratch_; }
  [[nodiscard]] uid_t Attacker() const { return *attacker_; }

  // A user other than root and the attacker, who never runs anything here.
  [[nodiscard]] uid_t Colleague() const { return *attacker_ - 1; }

  // A sticky directory of root's, mode 1755, that the attacker may write through a named entry
  // of its access control list alone; skips the test where the file system keeps no such list.
  void ShareThroughAccessControlList(const std::string& name) const {
    scratch_.MakeDirectory(name, 01755);
    // The list in the kernel's own format: a version, then (tag, permissions, id) entries.
    struct Entry {
      std::uint16_t tag;
      std::uint16_t permissions;
      std::uint32_t id;
    };
    constexpr std::uint32_t kVersion = 2;
    const std::array<Entry, 5> entries = {{{0x01, 7, 0xffffffff},
                                           {0x02, 7, static_cast<std::uint32_t>(*attacker_)},
                                           {0x04, 5, 0xffffffff},
                                           {0x10, 7, 0xffffffff},
                                           {0x20, 5, 0xffffffff}}};
    std::string list(reinterpret_cast<const char*>(&kVersion), sizeof kVersion);
    list.append(reinterpret_cast<const char*>(entries.data()), sizeof entries);
    if (setxattr(At(name).c_str(), "system.posix_acl_access", list.data(), list.size(), 0) != 0)
      GTEST_SKIP() << "no access control lists on this file system: " << std::strerror(errno);
  }

 protected:
  ScratchDirectory scratch_;
  std::optional<uid_t> attacker_;
  const std::string input_ = SampleBytes(5000, 31);
};

// Gives `path` an access control list of `entries`, (tag, permissions, id) in the kernel's own
// format; false where the file system keeps no such list.
bool SetAccessList(const std::string& path, std::initializer_list<std::array<std::uint32_t, 3>> entries) {
  constexpr std::uint32_t kVersion = 2;
  std::string list(reinterpret_cast<const char*>(&kVersion), sizeof kVersion);
  for (const auto& [tag, permissions, id] : entries) {
    const auto tag16 = static_cast<std::uint16_t>(tag);
    const auto permissions16 = static_cast<std::uint16_t>(permissions);
    list.append(reinterpret_cast<const char*>(&tag16), sizeof tag16);
    list.append(reinterpret_cast<const char*>(&permissions16), sizeof permissions16);
    list.append(reinterpret_cast<const char*>(&id), sizeof id);
  }
  return setxattr(path.c_str(), "system.posix_acl_access", list.data(), list.size(), 0) == 0;
}

struct PlaceCase {
  const char* label;
  std::function<void(const AttackerPlaces&)> prepare;
  const char* path;  // relative to the scratch directory
  std::vector<Use> uses;
  // What the cause line says of a refusal by the program's rules, after the name.
  const char* rule = "refused: a link of user ";
};

class AttackerPlaceTable : public AttackerPlaces,
                           public ::testing::WithParamInterface<std::tuple<PlaceCase, const char*>> {};

void PrintTo(const PlaceCase& place, std::ostream* out) { *out << place.label; }

const std::vector<Use> kEveryUse = {Use::kInput, Use::kOutput, Use::kInPlace};

std::vector<PlaceCase> Places() {
  using Fixture = AttackerPlaces;
  return {
      {"LinkInAMiddleComponent", [](const Fixture& f) { f.PlantLink("tmp/mid", f.At("vault")); },
       "tmp/mid/sub/secret.conf", kEveryUse, "in the sticky directory /"},
      {"LinkInAMiddleComponentToANewName",
       [](const Fixture& f) { f.PlantLink("tmp/mid", f.At("vault")); },
       "tmp/mid/sub/new.conf",
       {Use::kOutput}},
      {"LinkInAMiddleComponentOfAGroupDirectory",
       [](const Fixture& f) { f.PlantLink("group/mid", f.At("vault")); }, "group/mid/conf", kEveryUse},
      {"LinkInAGroupDirectory", [](const Fixture& f) { f.PlantLink("group/link", f.At("vault/conf")); },
       "group/link", kEveryUse},
      {"DanglingLinkInAGroupDirectory",
       [](const Fixture& f) { f.PlantLink("group/dangling", f.At("vault/new")); },
       "group/dangling",
       {Use::kOutput}},
      {"FifoInAGroupDirectory",
       [](const Fixture& f) { f.Plant("group/fifo", [](const char* path) { return mkfifo(path, 0666); }); },
       "group/fifo",
       {Use::kOutput},
       "another user's file in a sticky directory"},
      {"PreCreatedFileInAGroupDirectory",
       [](const Fixture& f) {
         f.Plant("group/out", [](const char* path) {
           const int made = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
           return made < 0 ? -1 : close(made) + fchmodat(AT_FDCWD, path, 0666, 0);
         });
       },
       "group/out",
       {Use::kOutput},
       "another user's file in a sticky directory"},
      {"LinkInADirectorySharedThroughAnAccessControlList",
       [](const Fixture& f) {
         f.ShareThroughAccessControlList("acl");
         f.PlantLink("acl/link", f.At("vault/conf"));
       },
       "acl/link", kEveryUse},
      {"LinkInTheAttackersDirectoryInASharedOne",
       [](const Fixture& f) {
         f.PlantDirectory("tmp/evildir");
         f.PlantLink("tmp/evildir/out", f.At("vault/conf"));
       },
       "tmp/evildir/out", kEveryUse},
      {"AttackersLinkClimbingOutWithDotDot",
       [](const Fixture& f) {
         f.PlantDirectory("tmp/evildir");
         f.PlantLink("tmp/evildir/up", "../../vault");
       },
       "tmp/evildir/up/conf", kEveryUse},
      // Each reaches the attacker's own file, but only through a directory the attacker cannot
      // search: whether the walk gets there would tell what that directory holds.
      {"AttackersLinkThroughADirectoryItsOwnerCannotSearch",
       [](const Fixture& f) {
         f.PlantOwnFile();
         f.MakeColleaguesHome();
         f.PlantLink("tmp/evildir/probe", f.At("home-colleague/private/x/../../../tmp/evildir/own.bin"));
       },
       "tmp/evildir/probe", kEveryUse},
      {"AttackersLinkThroughADirectoryClosedToItsGroup",
       [](const Fixture& f) {
         f.PlantOwnFile();
         f.MakeColleaguesHome();
         f.Scratch().MakeDirectory("home-colleague/team", 0705);
         f.Scratch().MakeDirectory("home-colleague/team/x", 0755);
         ASSERT_EQ(
             chown(f.At("home-colleague/team").c_str(), f.Colleague(), static_cast<gid_t>(f.Attacker())), 0);
         f.PlantLink("tmp/evildir/probe", f.At("home-colleague/team/x/../../../tmp/evildir/own.bin"));
       },
       "tmp/evildir/probe", kEveryUse},
      {"AttackersLinkThroughADirectoryItsAccessListClosesToIt",
       [](const Fixture& f) {
         f.PlantOwnFile();
         f.Scratch().MakeDirectory("closed", 0755);
         f.Scratch().MakeDirectory("closed/x", 0755);
         constexpr std::uint32_t kNoId = 0xffffffff;
         if (!SetAccessList(f.At("closed"), {{0x01, 7, kNoId},
                                             {0x02, 0, f.Attacker()},
                                             {0x04, 5, kNoId},
                                             {0x10, 5, kNoId},
                                             {0x20, 5, kNoId}}))
           GTEST_SKIP() << "no access control lists on this file system: " << std::strerror(errno);
         f.PlantLink("tmp/evildir/probe", f.At("closed/x/../../tmp/evildir/own.bin"));
       },
       "tmp/evildir/probe", kEveryUse},
      {"AttackersLinkToAThirdUsersFile",
       [](const Fixture& f) {
         f.PlantDirectory("tmp/evildir");
         f.MakeColleaguesHome();
         f.PlantLink("tmp/evildir/third", f.At("home-colleague/fw.bin"));
       },
       "tmp/evildir/third", kEveryUse, "leads to what is not theirs"},
      // No shared place on the way: the attacker's own link in the attacker's own directory
      // still ends at another user's file, which only the end of a link must not be.
      {"AttackersLinkInItsOwnDirectoryToAThirdUsersFile",
       [](const Fixture& f) {
         f.PlantDirectory("home-evil");
         f.MakeColleaguesHome();
         f.PlantLink("home-evil/fw.bin", f.At("home-colleague/fw.bin"));
       },
       "home-evil/fw.bin", kEveryUse, "leads to what is not theirs"},
      // /etc/passwd: root's own file in a directory all may search is no more the attacker's.
      {"AttackersLinkToRootsFileInADirectoryAllMaySearch",
       [](const Fixture& f) {
         f.PlantDirectory("tmp/evildir");
         f.PlantLink("tmp/evildir/passwd", f.At("etc/passwd"));
       },
       "tmp/evildir/passwd", kEveryUse},
      {"RootsLinkLeadingToAPlantedOne",
       [](const Fixture& f) {
         f.PlantLink("tmp/evil-link", f.At("vault/conf"));
         ASSERT_EQ(symlink((f.At("tmp/evil-link")).c_str(), (f.At("rootlink")).c_str()), 0);
       },
       "rootlink", kEveryUse},
      {"RootOwnedLinkLinkedIntoASharedPlace",
       [](const Fixture& f) {
         ASSERT_EQ(symlink((f.At("vault/conf")).c_str(), (f.At("vault/link")).c_str()), 0);
         ASSERT_EQ(linkat(AT_FDCWD, (f.At("vault/link")).c_str(), AT_FDCWD, (f.At("tmp/hl")).c_str(), 0), 0);
       },
       "tmp/hl", kEveryUse, "a hard link in a directory"},
      {"RootFileLinkedIntoASharedPlace",
       [](const Fixture& f) { ASSERT_EQ(link((f.At("vault/conf")).c_str(), (f.At("tmp/hf")).c_str()), 0); },
       "tmp/hf", kEveryUse, "a hard link in a directory"},
      {"RootFileLinkedIntoTheAttackersOwnDirectory",
       [](const Fixture& f) {
         f.PlantDirectory("home-evil");
         ASSERT_EQ(link((f.At("vault/conf")).c_str(), (f.At("home-evil/fw.bin")).c_str()), 0);
       },
       "home-evil/fw.bin", kEveryUse, "a hard link in a directory"},
  };
}

const char* UseLabel(Use use) {
  return use == Use::kInput ? "input" : use == Use::kOutput ? "output" : "in place";
}

// Refused as input: either the kernel's own walk already hides the file (with its protections
// on), or the program's report says it cannot be opened.
void ExpectInputRefused(const ToolResult& result, const std::string& path, const std::string& before) {
  if (result.console == kGreeting + kUsage) {
    EXPECT_EQ(result.exitStatus, 1);
    return;
  }
  ExpectReport(result, before, "EFOpenError", "Cannot open file " + path + ".");
}

TEST_P(AttackerPlaceTable, NothingIsFollowedReadOrWritten) {
  const auto& [place, sysctl] = GetParam();
  place.prepare(*this);
  if (HasFatalFailure() || IsSkipped()) return;
  const ProtectionSysctls protections(sysctl);
  // A reader on the attacker's FIFO, as the attacker would wait there: whatever were written to
  // it would show here, and a writer never blocks.
  struct stat planted {};
  const bool fifo = lstat(At(place.path).c_str(), &planted) == 0 && S_ISFIFO(planted.st_mode);
  const int reader = fifo ? open(At(place.path).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC) : -1;
  for (const Use use : place.uses) {
    SCOPED_TRACE(UseLabel(use));
    const std::string path = place.path;
    const auto run = [this](std::vector<std::string> arguments) {
      return RunTool(
          {.arguments = std::move(arguments), .workingDirectory = scratch_.Path(), .separateErrors = true});
    };
    ToolResult result;
    switch (use) {
      case Use::kInput:
        result = run({path, "copy.bin"});
        ExpectInputRefused(result, path, kGreeting);
        EXPECT_FALSE(scratch_.Read("copy.bin")) << "something was read through " << path;
        break;
      case Use::kOutput:
        result = run({"in.bin", path});
        ExpectReport(result, kGreeting, "EFCreateError", "Cannot create file " + path + ".");
        break;
      case Use::kInPlace:
        result = run({path});
        ExpectInputRefused(result, path, kGreeting + OverwriteNotice(path));
        break;
    }
    // Where the kernel's own walk hid the file first, the cause is the system's.
    if (result.console.find("Exception ") != std::string::npos) {
      EXPECT_TRUE(result.cause.starts_with("torvexa: " + path + ": refused: ")) << result.cause;
      EXPECT_NE(result.cause.find(place.rule), std::string::npos) << result.cause;
    }
  }
  if (fifo) {
    char received = 0;
    EXPECT_LE(read(reader, &received, 1), 0) << "data went into the attacker's FIFO";
    close(reader);
  }
  EXPECT_EQ(scratch_.Read("vault/conf"), kSecret);
  EXPECT_EQ(scratch_.Read("vault/sub/secret.conf"), kDeeperSecret);
  EXPECT_EQ(scratch_.Status("vault/conf").st_mode & 07777, 0600U);
  EXPECT_FALSE(scratch_.Read("vault/new"));
  EXPECT_FALSE(scratch_.Read("vault/sub/new.conf"));
  if (std::string(place.path) == "group/out") {
    EXPECT_EQ(scratch_.Read("group/out"), "");
  }
  EXPECT_EQ(scratch_.Read("etc/passwd"), kPublic);
  if (scratch_.Read("tmp/evildir/own.bin")) {
    EXPECT_EQ(scratch_.Read("tmp/evildir/own.bin"), "");
  }
  if (scratch_.Read("home-colleague/fw.bin")) {
    EXPECT_EQ(scratch_.Read("home-colleague/fw.bin"), kColleaguesFirmware);
  }
  EXPECT_TRUE(scratch_.Read("in.bin") == input_);
}

INSTANTIATE_TEST_SUITE_P(Places, AttackerPlaceTable,
                         ::testing::Combine(::testing::ValuesIn(Places()), ::testing::Values("0", "1")),
                         [](const ::testing::TestParamInfo<std::tuple<PlaceCase, const char*>>& each) {
                           return std::string(std::get<0>(each.param).label) + "_Sysctls" +
                                  std::get<1>(each.param);
                         });

// ---------------------------------------------------------------------------------------------
// What keeps working.

using SharedPlaceGuards = AttackerPlaces;

TEST_F(SharedPlaceGuards, RootsOwnLinksAreFollowedAsInputOutputAndInPlace) {
  ASSERT_EQ(symlink((scratch_ / "vault/conf").c_str(), (scratch_ / "mine").c_str()), 0);
  ASSERT_EQ(symlink("vault/sub", (scratch_ / "deeper").c_str()), 0);
  const ToolResult copied = RunTool({.arguments = {"mine", "copy.bin"}, .workingDirectory = scratch_.Path()});
  EXPECT_EQ(copied.exitStatus, 0) << copied.console;
  EXPECT_EQ(scratch_.Read("copy.bin"), ReferenceReverse(kSecret));
  const ToolResult inPlace =
      RunTool({.arguments = {"deeper/secret.conf"}, .workingDirectory = scratch_.Path()});
  EXPECT_EQ(inPlace.console, kGreeting + OverwriteNotice("deeper/secret.conf"));
  EXPECT_EQ(scratch_.Read("vault/sub/secret.conf"), ReferenceReverse(kDeeperSecret));
  const ToolResult written = RunTool({.arguments = {"in.bin", "mine"}, .workingDirectory = scratch_.Path()});
  EXPECT_EQ(written.exitStatus, 0) << written.console;
  EXPECT_TRUE(scratch_.Read("vault/conf") == ReferenceReverse(input_));
  EXPECT_TRUE(S_ISLNK(scratch_.Status("mine").st_mode));
}

// As root on /home/u: a user's own directory, file and relative link, and a user's file in a
// shared place rewritten in place as the very input.
TEST_F(SharedPlaceGuards, RootConvertsAUsersOwnFilesAndFollowsTheirLinksIntoThem) {
  PlantDirectory("home-u");
  scratch_.Write("home-u/f", "user data");
  scratch_.Write("group/out", "user file in the group directory");
  for (const char* name : {"home-u/f", "group/out"}) {
    ASSERT_EQ(chown((scratch_ / name).c_str(), *attacker_, static_cast<gid_t>(*attacker_)), 0);
  }
  PlantLink("home-u/l", "f");
  for (const std::string path : {"home-u/f", "home-u/l", "group/out"}) {
    const ToolResult result = RunTool({.arguments = {path}, .workingDirectory = scratch_.Path()});
    EXPECT_EQ(result.console, kGreeting + OverwriteNotice(path)) << path;
  }
  EXPECT_EQ(scratch_.Read("home-u/f"), "user data");  // reversed twice
  EXPECT_EQ(scratch_.Read("group/out"), ReferenceReverse("user file in the group directory"));
  EXPECT_EQ(scratch_.Status("home-u/f").st_uid, *attacker_);
  EXPECT_EQ(scratch_.Status("group/out").st_uid, *attacker_);
  const ToolResult copied =
      RunTool({.arguments = {"home-u/l", "copy.bin"}, .workingDirectory = scratch_.Path()});
  EXPECT_EQ(copied.exitStatus, 0) << copied.console;
  EXPECT_EQ(scratch_.Read("copy.bin"), ReferenceReverse("user data"));
}

// Whether everyone may search every directory from the root down to `path`, as a walk past
// another user's link requires.
bool SearchableByEveryoneDownTo(const std::string& path) {
  for (std::string at = path; !at.empty();) {
    struct stat status {};
    if (stat(at.c_str(), &status) != 0 || (status.st_mode & S_IXOTH) == 0) return false;
    const std::size_t slash = at.rfind('/');
    at.resize(slash == std::string::npos ? 0 : slash);
  }
  return true;
}

// Past a user's link the walk may go wherever that user could, to what is theirs: root follows
// the user's absolute link to the user's own file, in the user's home and in the user's
// directory in a shared place, as input, output and in place, whatever the kernel's protections
// are set to.
TEST_F(SharedPlaceGuards, RootFollowsAUsersAbsoluteLinkToTheirOwnFile) {
  if (!SearchableByEveryoneDownTo(scratch_.Path()))
    GTEST_SKIP() << "a directory above " << scratch_.Path() << " is closed to other users";
  PlantDirectory("home-u");
  scratch_.Write("home-u/fw.bin", "the user's firmware");
  GiveTo("home-u/fw.bin", *attacker_);
  PlantLink("home-u/latest.bin", At("home-u/fw.bin"));
  PlantOwnFile();
  scratch_.Write("tmp/evildir/own.bin", "the user's file in /tmp");
  PlantLink("tmp/evildir/abs", At("tmp/evildir/own.bin"));
  for (const char* sysctl : {"0", "1"}) {
    const ProtectionSysctls protections(sysctl);
    for (const auto& [link, file] : {std::pair{"home-u/latest.bin", "home-u/fw.bin"},
                                     std::pair{"tmp/evildir/abs", "tmp/evildir/own.bin"}}) {
      SCOPED_TRACE(std::string(link) + " with the protections at " + sysctl);
      const std::string content = scratch_.Read(file).value_or("");
      const ToolResult copied =
          RunTool({.arguments = {link, "copy.bin"}, .workingDirectory = scratch_.Path()});
      EXPECT_EQ(copied.exitStatus, 0) << copied.console;
      EXPECT_EQ(scratch_.Read("copy.bin"), ReferenceReverse(content));
      const ToolResult inPlace = RunTool({.arguments = {link}, .workingDirectory = scratch_.Path()});
      EXPECT_EQ(inPlace.console, kGreeting + OverwriteNotice(link));
      EXPECT_EQ(scratch_.Read(file), ReferenceReverse(content));
      const ToolResult written =
          RunTool({.arguments = {"in.bin", link}, .workingDirectory = scratch_.Path()});
      EXPECT_EQ(written.exitStatus, 0) << written.console;
      EXPECT_TRUE(scratch_.Read(file) == ReferenceReverse(input_));
      EXPECT_TRUE(S_ISLNK(scratch_.Status(link).st_mode));
      EXPECT_EQ(scratch_.Status(file).st_uid, *attacker_);
    }
  }
}

// As the user: a colleague's absolute link to the user's own file in the user's own directory.
TEST_F(SharedPlaceGuards, AUserFollowsAColleaguesLinkToTheUsersOwnFile) {
  if (!SearchableByEveryoneDownTo(scratch_.Path()))
    GTEST_SKIP() << "a directory above " << scratch_.Path() << " is closed to other users";
  MakeColleaguesHome();
  PlantDirectory("home-user");
  scratch_.Write("home-user/fw.bin", "the user's own firmware", 0600);
  GiveTo("home-user/fw.bin", *attacker_);
  ASSERT_EQ(symlink(At("home-user/fw.bin").c_str(), At("home-colleague/latest.bin").c_str()), 0);
  GiveTo("home-colleague/latest.bin", Colleague());
  const ToolResult result = RunTool({.arguments = {"../home-colleague/latest.bin", "copy.bin"},
                                     .workingDirectory = At("home-user"),
                                     .runAsUser = attacker_});
  EXPECT_EQ(result.exitStatus, 0) << result.console;
  EXPECT_EQ(scratch_.Read("home-user/copy.bin"), ReferenceReverse("the user's own firmware"));
}

// As the user: a colleague's link, in a directory all may write that is not sticky (where the
// system follows anyone's links), to the user's own file or to a new name in the user's own
// directory. Such a link is planted to make the user's run overwrite the user's own files: it is
// never written through, as output or in place, though it may be read through.
TEST_F(SharedPlaceGuards, AColleaguesLinkNeverLeadsTheUsersOutputIntoTheUsersOwnFiles) {
  if (!SearchableByEveryoneDownTo(scratch_.Path()))
    GTEST_SKIP() << "a directory above " << scratch_.Path() << " is closed to other users";
  constexpr const char* kThesis = "the user's thesis";
  scratch_.MakeDirectory("open", 0777);
  PlantDirectory("home-user");
  scratch_.Write("home-user/thesis.txt", kThesis, 0600);
  GiveTo("home-user/thesis.txt", *attacker_);
  const auto colleaguesLink = [this](const std::string& name, const std::string& target) {
    ASSERT_EQ(symlink(At(target).c_str(), At(name).c_str()), 0);
    GiveTo(name, Colleague());
  };
  colleaguesLink("open/thesis.txt", "home-user/thesis.txt");
  colleaguesLink("open/new.bin", "home-user/new.bin");
  const auto run = [this](std::vector<std::string> arguments) {
    return RunTool(
        {.arguments = std::move(arguments), .workingDirectory = At("home-user"), .runAsUser = attacker_});
  };
  for (const char* link : {"../open/thesis.txt", "../open/new.bin"}) {
    ExpectReport(run({"../in.bin", link}), kGreeting, "EFCreateError",
                 "Cannot create file " + std::string(link) + ".");
  }
  ExpectReport(run({"../open/thesis.txt"}), kGreeting + OverwriteNotice("../open/thesis.txt"),
               "EFCreateError", "Cannot create file ../open/thesis.txt.");
  EXPECT_EQ(scratch_.Read("home-user/thesis.txt"), kThesis);
  EXPECT_FALSE(scratch_.Read("home-user/new.bin"));
  const ToolResult copied = run({"../open/thesis.txt", "copy.bin"});
  EXPECT_EQ(copied.exitStatus, 0) << copied.console;
  EXPECT_EQ(scratch_.Read("home-user/copy.bin"), ReferenceReverse(kThesis));
}

// As the user: their own link in the group's sticky directory to a file the group shares.
TEST_F(SharedPlaceGuards, AUsersOwnLinkToAGroupFileIsWrittenThrough) {
  scratch_.Write("group/shared.bin", "old group content", 0660);
  ASSERT_EQ(chown((scratch_ / "group/shared.bin").c_str(), 0, static_cast<gid_t>(*attacker_)), 0);
  PlantLink("group/my-link", "shared.bin");
  const ino_t inode = scratch_.Status("group/shared.bin").st_ino;
  const ToolResult result = RunTool({.arguments = {"in.bin", "group/my-link"},
                                     .workingDirectory = scratch_.Path(),
                                     .runAsUser = attacker_});
  EXPECT_EQ(result.exitStatus, 0) << result.console;
  EXPECT_TRUE(scratch_.Read("group/shared.bin") == ReferenceReverse(input_));
  EXPECT_EQ(scratch_.Status("group/shared.bin").st_ino, inode);
  EXPECT_EQ(scratch_.Status("group/shared.bin").st_uid, 0U);
  EXPECT_TRUE(S_ISLNK(scratch_.Status("group/my-link").st_mode));
}

TEST_F(SharedPlaceGuards, ABindMountIsWalkedLikeAnyDirectory) {
  scratch_.MakeDirectory("mnt", 0755);
  if (mount((scratch_ / "vault/sub").c_str(), (scratch_ / "mnt").c_str(), nullptr, MS_BIND, nullptr) != 0)
    GTEST_SKIP() << "bind mounts are not allowed here: " << std::strerror(errno);
  const ToolResult inPlace = RunTool({.arguments = {"mnt/secret.conf"}, .workingDirectory = scratch_.Path()});
  const ToolResult copied =
      RunTool({.arguments = {"mnt/secret.conf", "copy.bin"}, .workingDirectory = scratch_.Path()});
  umount2((scratch_ / "mnt").c_str(), MNT_DETACH);
  EXPECT_EQ(inPlace.console, kGreeting + OverwriteNotice("mnt/secret.conf"));
  EXPECT_EQ(copied.exitStatus, 0) << copied.console;
  EXPECT_EQ(scratch_.Read("vault/sub/secret.conf"), ReferenceReverse(kDeeperSecret));
  EXPECT_EQ(scratch_.Read("copy.bin"), kDeeperSecret);
}

// A deleted file recovered through the descriptor another process still holds: the user's
// process and the user's file, and root's own.
TEST_F(SharedPlaceGuards, ADeletedFileIsReadThroughTheDescriptorOfTheProcessHoldingIt) {
  for (const bool asUser : {true, false}) {
    SCOPED_TRACE(asUser ? "the user's process" : "root's process");
    int ready[2];
    ASSERT_EQ(pipe2(ready, O_CLOEXEC), 0);
    const std::string path = scratch_ / "tmp/deleted.bin";
    const pid_t holder = fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
      // Made and opened before the user takes the process over, so that no directory above the
      // scratch directory need be open to the user; dumpable again, so that its /proc entries
      // are the user's.
      const int file = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
      const std::string content = "the only copy";
      if (file < 0 || write(file, content.data(), content.size()) != static_cast<ssize_t>(content.size()) ||
          unlink(path.c_str()) != 0) {
        _exit(1);
      }
      if (asUser && (fchown(file, *attacker_, static_cast<gid_t>(*attacker_)) != 0 ||
                     setgid(static_cast<gid_t>(*attacker_)) != 0 || setuid(*attacker_) != 0 ||
                     prctl(PR_SET_DUMPABLE, 1) != 0)) {
        _exit(1);
      }
      const std::string number = std::to_string(file);
      if (write(ready[1], number.data(), number.size()) < 0) _exit(1);
      close(ready[1]);
      pause();
      _exit(0);
    }
    close(ready[1]);
    char number[16] = {};
    const ssize_t got = read(ready[0], number, sizeof number - 1);
    close(ready[0]);
    ASSERT_GT(got, 0);
    const std::string descriptor = "/proc/" + std::to_string(holder) + "/fd/" + number;
    struct stat link {};
    ASSERT_EQ(lstat(descriptor.c_str(), &link), 0);
    EXPECT_EQ(link.st_uid, asUser ? *attacker_ : 0U) << "the link is not the holder's";
    const ToolResult result =
        RunTool({.arguments = {descriptor, "copy.bin"}, .workingDirectory = scratch_.Path()});
    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
    EXPECT_EQ(result.exitStatus, 0) << result.console;
    EXPECT_EQ(scratch_.Read("copy.bin"), ReferenceReverse("the only copy"));
    ASSERT_EQ(unlink((scratch_ / "copy.bin").c_str()), 0);
  }
}

// ---------------------------------------------------------------------------------------------
// What a copy may reveal: a new output lets nobody do more with the content than its input did,
// wherever it is made and whoever linked or moved the input where the caller found it.

// Whether `user`, with that user's own group alone, may open `path` for reading.
bool ReadableBy(uid_t user, const std::string& path) {
  const pid_t child = fork();
  if (child == 0) {
    const gid_t group = static_cast<gid_t>(user);
    if (setgroups(0, nullptr) != 0 || setgid(group) != 0 || setuid(user) != 0) _exit(2);
    _exit(open(path.c_str(), O_RDONLY | O_CLOEXEC) >= 0 ? 0 : 1);
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) == 2) {
    ADD_FAILURE() << "cannot try to read " << path << " as uid " << user;
    return true;
  }
  return WEXITSTATUS(status) == 0;
}

struct CopyCase {
  const char* label;
  // Makes the input and the output's directory; the attacker is the test's unprivileged user
  // unless the copy is made by that user (then a user who never runs here).
  std::function<void(const AttackerPlaces&)> prepare;
  const char* input;
  const char* output;
  const char* content;
  bool asUser;  // the unprivileged user makes the copy, else root
};

class CopyTable : public AttackerPlaces,
                  public ::testing::WithParamInterface<std::tuple<CopyCase, const char*>> {};

void PrintTo(const CopyCase& copy, std::ostream* out) { *out << copy.label; }

constexpr const char* kGroupSecret = "root's secret, readable by root's group";
constexpr const char* kColleaguesSecret = "a colleague's secret";
constexpr const char* kUsersSecret = "the user's own secret";

constexpr const char* kListedSecret = "root's secret, readable by one colleague";

std::vector<CopyCase> Copies() {
  using Fixture = AttackerPlaces;
  return {
      // Root's file of the attacker's group that its access control list lets one colleague
      // read and the group not at all, though its group bits, the list's mask, say "read": the
      // copy, in a set-group-ID directory of the same group, would keep that group.
      {"FileWhoseAccessListClosesItsGroup",
       [](const Fixture& f) {
         f.Scratch().MakeDirectory("proj", 02775);
         ASSERT_EQ(chown(f.At("proj").c_str(), 0, static_cast<gid_t>(f.Attacker())), 0);
         ASSERT_EQ(chmod(f.At("proj").c_str(), 02775), 0);
         f.Scratch().Write("proj/listed", kListedSecret, 0640);
         ASSERT_EQ(chown(f.At("proj/listed").c_str(), 0, static_cast<gid_t>(f.Attacker())), 0);
         constexpr std::uint32_t kNoId = 0xffffffff;
         if (!SetAccessList(f.At("proj/listed"), {{0x01, 6, kNoId},
                                                  {0x02, 4, f.Colleague()},
                                                  {0x04, 0, kNoId},
                                                  {0x10, 4, kNoId},
                                                  {0x20, 0, kNoId}}))
           GTEST_SKIP() << "no access control lists on this file system: " << std::strerror(errno);
         ASSERT_FALSE(ReadableBy(f.Attacker(), f.At("proj/listed")));
       },
       "proj/listed", "proj/copy", kListedSecret, false},
      // The attacker's hard link to root's file, in a set-group-ID project directory of the
      // attacker's group that is not sticky: the copy would take that group.
      {"HardLinkInANonStickyGroupDirectory",
       [](const Fixture& f) {
         f.Scratch().Write("vault/secret2", kGroupSecret, 0640);
         f.Scratch().MakeDirectory("proj", 02775);
         ASSERT_EQ(chown(f.At("proj").c_str(), 0, static_cast<gid_t>(f.Attacker())), 0);
         ASSERT_EQ(chmod(f.At("proj").c_str(), 02775), 0);
         ASSERT_EQ(link(f.At("vault/secret2").c_str(), f.At("proj/hl").c_str()), 0);
       },
       "proj/hl", "proj/c9", kGroupSecret, false},
      {"HardLinkInADirectoryAllMayWrite",
       [](const Fixture& f) {
         f.Scratch().MakeDirectory("open", 0777);
         ASSERT_EQ(link(f.At("vault/conf").c_str(), f.At("open/hl").c_str()), 0);
       },
       "open/hl", "open/c9", kSecret, false},
      // A colleague's file, readable by the colleague's group, that the attacker moved out of a
      // group directory into the attacker's own: it has one name and belongs to the colleague.
      {"FileRenamedIntoTheAttackersDirectory",
       [](const Fixture& f) {
         f.Scratch().MakeDirectory("proj", 0777);
         f.Scratch().Write("proj/colleaguefile", kColleaguesSecret, 0640);
         f.GiveTo("proj/colleaguefile", f.Colleague());
         f.PlantDirectory("home-evil");
         ASSERT_EQ(rename(f.At("proj/colleaguefile").c_str(), f.At("home-evil/stolen").c_str()), 0);
       },
       "home-evil/stolen", "c25", kColleaguesSecret, false},
      // A normal user's own 0600 file, hard-linked by someone else into a shared place and copied
      // there by the user.
      {"UsersOwnFileHardLinkedIntoASharedPlace",
       [](const Fixture& f) {
         f.PlantDirectory("home-user");
         f.Scratch().Write("home-user/fw.bin", kUsersSecret, 0600);
         f.GiveTo("home-user/fw.bin", f.Attacker());
         ASSERT_EQ(link(f.At("home-user/fw.bin").c_str(), f.At("tmp/fw.bin").c_str()), 0);
       },
       "tmp/fw.bin", "tmp/fw-msb.bin", kUsersSecret, true},
  };
}

TEST_P(CopyTable, TheCopyIsNoMoreOpenThanItsInput) {
  const auto& [copy, sysctl] = GetParam();
  copy.prepare(*this);
  if (HasFatalFailure() || IsSkipped()) return;
  const ProtectionSysctls protections(sysctl);
  constexpr mode_t kUmask = 022;
  const ToolResult result = RunTool({.arguments = {copy.input, copy.output},
                                     .workingDirectory = scratch_.Path(),
                                     .runAsUser = copy.asUser ? attacker_ : std::nullopt,
                                     .umask = kUmask});
  EXPECT_EQ(result.exitStatus, 0) << result.console;
  ASSERT_EQ(scratch_.Read(copy.output), ReferenceReverse(copy.content));
  const mode_t input = scratch_.Status(copy.input).st_mode & 07777;
  const mode_t output = scratch_.Status(copy.output).st_mode & 07777;
  const uid_t other = copy.asUser ? Colleague() : *attacker_;
  EXPECT_FALSE(ReadableBy(other, At(copy.output))) << "the copy is " << std::oct << output;
  EXPECT_EQ(output & (S_IRWXG | S_IRWXO) & ~input, 0U) << "the copy is " << std::oct << output;
  EXPECT_EQ(output & S_IRWXO, 0U) << "the copy is " << std::oct << output;
}

INSTANTIATE_TEST_SUITE_P(Copies, CopyTable,
                         ::testing::Combine(::testing::ValuesIn(Copies()), ::testing::Values("0", "1")),
                         [](const ::testing::TestParamInfo<std::tuple<CopyCase, const char*>>& each) {
                           return std::string(std::get<0>(each.param).label) + "_Sysctls" +
                                  std::get<1>(each.param);
                         });

using CopyGuards = AttackerPlaces;

// A pipe's permissions say who may use it: its copy gets what any new file gets.
TEST_F(CopyGuards, APipesCopyGetsWhatAnyNewFileGets) {
  int pipeEnds[2];
  ASSERT_EQ(pipe2(pipeEnds, O_CLOEXEC), 0);
  const std::string content = "bytes through a pipe";
  ASSERT_EQ(write(pipeEnds[1], content.data(), content.size()), static_cast<ssize_t>(content.size()));
  close(pipeEnds[1]);
  const ToolResult result = RunTool({.arguments = {"/dev/stdin", "piped.bin"},
                                     .workingDirectory = scratch_.Path(),
                                     .umask = 022,
                                     .descriptors = {{0, pipeEnds[0]}}});
  close(pipeEnds[0]);
  EXPECT_EQ(result.exitStatus, 0) << result.console;
  EXPECT_EQ(scratch_.Read("piped.bin"), ReferenceReverse(content));
  EXPECT_EQ(scratch_.Status("piped.bin").st_mode & 07777, 0644U);
}

// A named FIFO's bits say who may open it to read what passes through: root's own, of 0600, is
// copied 0600.
TEST_F(CopyGuards, ANamedPipesCopyIsNoMoreOpenThanThePipe) {
  const std::string fifo = At("vault/fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
  const std::string content = "root's secret through a named pipe";
  const pid_t writer = fork();
  if (writer == 0) {
    const int end = open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
    _exit(end >= 0 && write(end, content.data(), content.size()) == static_cast<ssize_t>(content.size()) ? 0
                                                                                                         : 1);
  }
  ASSERT_GT(writer, 0);
  const ToolResult result = RunTool(
      {.arguments = {"vault/fifo", "fifo-copy.bin"}, .workingDirectory = scratch_.Path(), .umask = 022});
  int status = 0;
  ASSERT_EQ(waitpid(writer, &status, 0), writer);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(result.exitStatus, 0) << result.console;
  EXPECT_EQ(scratch_.Read("fifo-copy.bin"), ReferenceReverse(content));
  EXPECT_EQ(scratch_.Status("fifo-copy.bin").st_mode & 07777, 0600U);
  EXPECT_FALSE(ReadableBy(*attacker_, At("fifo-copy.bin")));
}

// A copy of a read-only file is its owner's to replace: the next run over it works.
TEST_F(CopyGuards, ACopyOfAReadOnlyFileIsReplacedByTheNextRun) {
  PlantDirectory("home-user");
  scratch_.Write("home-user/release.bit", "a released bitstream", 0444);
  GiveTo("home-user/release.bit", *attacker_);
  for (int run = 0; run < 2; ++run) {
    const ToolResult result = RunTool({.arguments = {"release.bit", "copy.bit"},
                                       .workingDirectory = At("home-user"),
                                       .runAsUser = attacker_,
                                       .umask = 022});
    EXPECT_EQ(result.exitStatus, 0) << "run " << run << ": " << result.console;
  }
  EXPECT_EQ(scratch_.Read("home-user/copy.bit"), ReferenceReverse("a released bitstream"));
  EXPECT_EQ(scratch_.Status("home-user/copy.bit").st_mode & 07777, 0644U);
}

}  // namespace
}  // namespace torvexa::testing
