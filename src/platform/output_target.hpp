// What an output name leads to, found by the system's own name resolution relative to the
// directories on the way, so that a name swapped or a link planted mid-run meets the system's
// rules instead of the program's guesses. The output policy decides from these facts how the
// output is written; the target offers the primitives for each way.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/file_handle.hpp"

namespace torvexa {

enum class TargetKind {
  kNew,         // nothing there yet: the name is created
  kRegular,     // an existing regular file
  kDirectory,   // never an output
  kSpecial,     // a device, a FIFO or a socket: written straight
  kDescriptor,  // one of the descriptors the process inherited, named as such
};

// Whether a new file in place of an existing one can keep its owner.
enum class Ownership {
  kCarriesOver,  // the caller owns the file and belongs to its group, or may give files away
  kWouldBeLost,  // a new file would belong to the caller instead
  kUnreadable,   // the file's owner cannot be read
};

// What the output policy asks of the file system a new output goes to.
struct FileSystemFacts {
  bool inMemory = false;  // its pages are memory, with no disk behind them (tmpfs)
  // A file replaced while this process holds it open stays on under a hidden name (libfuse
  // keeps it as .fuse_hiddenXXXX).
  bool keepsReplacedFilesHeldOpen = false;
  // A server in user space (FUSE) may take a rename flag and do a plain rename instead, and may
  // answer a rename it did not do as done, or one it did as failed, while the kernel still shows
  // the names from its cache: there only renames without flags are used, each judged by the
  // names.
  bool renamesUnreliable = false;
};

// The output policy's rule for an existing file the caller may write: true where a new file is
// to stand in for it, false where it is to be written over in place.
using ReplacementRule = bool (*)(Ownership ownership, bool hasOtherLinks) noexcept;

class OutputTarget {
 public:
  // Resolves `path`: symbolic links are followed to the file they lead to (a dangling one to the
  // file it would create), except where the rules for shared places and other users' links
  // refuse them. Raises EFCreateError "Cannot create file <path>" for a refused link or entry,
  // a loop, a directory on the way that cannot be opened, or a descriptor name that does not
  // lead to a descriptor the process was started with, open for writing. Where another process
  // holds the file in a way that keeps this run from writing it, or from replacing it where
  // `replaces` says a new file stands in for it, the holder is waited for a few seconds at most
  // (Windows).
  static OutputTarget Find(const std::string& path, ReplacementRule replaces);

  OutputTarget(OutputTarget&&) noexcept = default;
  OutputTarget& operator=(OutputTarget&&) noexcept = default;
  OutputTarget(const OutputTarget&) = delete;
  OutputTarget& operator=(const OutputTarget&) = delete;
  ~OutputTarget() = default;

  [[nodiscard]] const std::string& UserPath() const noexcept;
  [[nodiscard]] TargetKind Kind() const noexcept;

  // Of an existing file (any kind but kNew).
  [[nodiscard]] const FileIdentity& Identity() const noexcept;
  [[nodiscard]] std::uint64_t Length() const noexcept;
  [[nodiscard]] bool HasOtherLinks() const noexcept;
  // A disk, a card or a stick written as a device, whose writes the system holds in its cache
  // before they reach it: a block device (`/dev/sdb`, `/dev/mmcblk0`, `/dev/mtdblock0`, or a
  // descriptor open on one), on Windows a disk or volume named as a device (`\\.\PhysicalDrive1`,
  // `\\.\E:`). Of a special file or a descriptor.
  [[nodiscard]] bool IsBlockDevice() const noexcept;
  // Whether the caller may give a new file this one's owner and group.
  [[nodiscard]] Ownership NewFileOwnership() const noexcept;
  // The file carries a write permission and the caller may use it. A file with no write
  // permission at all stays protected even from the superuser. On Windows the file must also
  // open for writing: one another process holds open without sharing writing could be neither
  // replaced nor written, so it is refused before any work.
  [[nodiscard]] bool MayBeWritten() const noexcept;
  // The file carries a write permission, whoever may use it (on Windows: it is not read-only).
  [[nodiscard]] bool HasWriteBit() const noexcept;
  // Another process holds the file open in a way that would fail its replacement at the very end,
  // after all the work (on Windows: without sharing deletion, which the exchange needs).
  [[nodiscard]] bool IsHeldAgainstReplacement() const noexcept;
  // The file lies in a shared sticky directory and belongs to neither the caller nor the
  // directory's owner: someone else put it where the caller writes.
  [[nodiscard]] bool IsPlanted() const noexcept;

  // The existing file opened for reading and writing, checked to be the file examined; an
  // unopened handle when it cannot be. Raises EFCreateError when another process keeps it
  // (a lease) for longer than runs wait for each other.
  [[nodiscard]] FileHandle OpenForUpdate() const;
  // A special file opened for writing, or the inherited descriptor duplicated, checked to be
  // the file examined. Raises EFCreateError when it cannot be.
  [[nodiscard]] FileHandle OpenForWriting() const;

  // True while the output's name still leads to `identity`.
  [[nodiscard]] bool StillNames(const FileIdentity& identity) const noexcept;

  // Makes a change of the output's directory durable; a directory that cannot be synced is no
  // failure.
  void SyncDirectory() const noexcept;

  // The file system of the output's directory, where a new file for it goes. One system call,
  // none on Windows.
  [[nodiscard]] FileSystemFacts FileSystem() const noexcept;

  struct Location;  // where the name lives: the operating system's own handle on it
  [[nodiscard]] const Location& Where() const noexcept { return *location_; }

 private:
  // What every system learns of the name, in the program's own types.
  struct Examined {
    explicit Examined(const std::string& path) : userPath(path) {}

    std::string userPath;
    TargetKind kind = TargetKind::kNew;
    FileIdentity identity;     // of an existing file
    std::uint64_t length = 0;  // of an existing file
    bool hasOtherLinks = false;
    bool blockDevice = false;
  };
  // Each system frees its own Location, so the portable code never needs its layout.
  struct LocationDeleter {
    LocationDeleter() noexcept = default;
    // So that a std::make_unique<Location>() becomes a LocationHandle.
    LocationDeleter(std::default_delete<Location> /*unused*/) noexcept {}
    void operator()(Location* location) const noexcept;
  };
  using LocationHandle = std::unique_ptr<Location, LocationDeleter>;

  OutputTarget(Examined&& examined, LocationHandle location) noexcept;

  Examined examined_;
  LocationHandle location_;
};

}  // namespace torvexa
