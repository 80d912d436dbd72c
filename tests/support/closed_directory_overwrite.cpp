/*
 * Sets up and checks runs that write over an existing out.bin in a directory of mode 0555. Prepare
 * has to come first: it picks the user, makes the files and records the inode that the other
 * methods build on. Reset puts the old content back between runs.
 */
#include "support/closed_directory_overwrite.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <vector>

#include "support/reference.hpp"

namespace torvexa::testing {

void ClosedDirectoryOverwrite::Prepare(std::size_t inputLength, std::size_t oldOutputLength, unsigned seed) {
  if (TestingWindowsBuild()) GTEST_SKIP() << "these cases use POSIX owners, links, descriptors and signals";
  if (std::string reason; !UserWhomModesBind(user_, reason)) GTEST_SKIP() << reason;
  backups_.MakeDirectory("tmp", 0700);
  HandToRunner(backups_ / "tmp");
  // Another user needs search permission here to reach tmp below it.
  ASSERT_EQ(chmod(backups_.Path().c_str(), 0755), 0);
  original_ = SampleBytes(inputLength, seed);
  oldOutput_ = SampleBytes(oldOutputLength, seed + 1);
  scratch_.Write("in.bin", original_);
  Reset();
  // Read only now, since Reset creates out.bin.
  inode_ = scratch_.Status("out.bin").st_ino;
}

void ClosedDirectoryOverwrite::TearDown() { static_cast<void>(chmod(scratch_.Path().c_str(), 0755)); }

void ClosedDirectoryOverwrite::Reset() const {
  // Creating out.bin needs a writable directory, so it is opened first and closed last.
  ASSERT_EQ(chmod(scratch_.Path().c_str(), 0755), 0);
  scratch_.Write("out.bin", Before());
  HandToRunner(scratch_ / "out.bin");
  ASSERT_EQ(chmod(scratch_.Path().c_str(), 0555), 0);
}

ToolOptions ClosedDirectoryOverwrite::Options() const {
  return {.arguments = GetParam().inPlace ? std::vector<std::string>{"out.bin"}
                                          : std::vector<std::string>{"in.bin", "out.bin"},
          .environment = {"TMPDIR=" + backups_ / "tmp"},
          .workingDirectory = scratch_.Path(),
          .runAsUser = user_};
}

uid_t ClosedDirectoryOverwrite::Runner() const { return user_.value_or(geteuid()); }

// In place, out.bin is itself the input, so it starts as original_.
std::string ClosedDirectoryOverwrite::Before() const { return GetParam().inPlace ? original_ : oldOutput_; }

std::string ClosedDirectoryOverwrite::NewContent() const { return ReferenceReverse(original_); }

void ClosedDirectoryOverwrite::ExpectNothingLeft() const {
  // in.bin is expected in place too, as Prepare writes it either way.
  EXPECT_EQ(scratch_.Entries(), (std::set<std::string>{"in.bin", "out.bin"}));
  EXPECT_TRUE(std::filesystem::is_empty(backups_ / "tmp")) << "a backup was left";
  EXPECT_EQ(scratch_.Status("out.bin").st_ino, inode_) << "the output lost its inode";
}

void ClosedDirectoryOverwrite::HandToRunner(const std::string& path) const {
  // Without another user, the files already belong to the runner.
  if (user_) {
    ASSERT_EQ(chown(path.c_str(), *user_, *user_), 0) << path;
  }
}

}  // namespace torvexa::testing
