// The new content of an output as memory that several threads fill at once: the unnamed file
// that will replace the output, sized and mapped for writing. A page the file system cannot
// provide (a full tmpfs, a quota, no space for delayed allocation) fails the fill instead of
// ending the process with a signal.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "platform/file_handle.hpp"

namespace torvexa {

// Why a fill stopped short, from the least telling to the most: of the outcomes of several
// threads, the last in this order is the one to report.
enum class FillOutcome {
  kDone,
  kUnmapped,     // a window could not be mapped: the range is to be written another way
  kStopped,      // another thread's fill failed first
  kReadFailed,   // the input could not be read
  kInputShort,   // the input ended before the range
  kOutputFault,  // a page of the output could not be provided: a write error
};

class MappedOutput {
 public:
  // Turns a block of the output, in place, into its new content.
  using Transform = void (*)(std::uint8_t* bytes, std::size_t length);

  // Gives `file`, which no other process can reach and which is empty, the length `length` and
  // maps it for writing: whole where the address space has room for it with plenty to spare,
  // otherwise a window at a time as Fill() reaches it (a 32-bit process, a file of several GiB,
  // a limit on the address space).
  // `file` stays open while the object lives. Whether the file system serves a mapping at all,
  // and whether mapping pays there, is the output policy's to decide. Nothing for an empty
  // length, or when the file cannot take the length: the file is then empty again, and `error`
  // is set where that is a write error (a file-size limit).
  static std::optional<MappedOutput> Map(const FileHandle& file, std::uint64_t length, int& error) noexcept;

  MappedOutput(MappedOutput&& other) noexcept;
  MappedOutput& operator=(MappedOutput&&) = delete;
  MappedOutput(const MappedOutput&) = delete;
  MappedOutput& operator=(const MappedOutput&) = delete;
  // Unmaps, which costs little once every range was filled and let go; what was written stays
  // the file's, to be synced and published like written content.
  ~MappedOutput();

  // True where a fault in a mapping can be caught and made a failure of the fill: where it
  // cannot (the caller blocked the signal it raises), a fault would end the process. Map() only
  // where it can.
  [[nodiscard]] static bool FaultsCanBeCaught() noexcept;

  [[nodiscard]] std::uint64_t Length() const noexcept { return length_; }

  // Reads the bytes of `input` from `begin` up to `end` into the same range of the output,
  // `chunk` bytes at a time, and runs `transform` over each chunk once it is in. Checks `stop`
  // between chunks. Then lets go of the range's pages: the process no longer maps them, they
  // stay the file's, and touching them again would fault them back in. Safe to run on several
  // threads over ranges that do not overlap; `begin` on a page boundary. A window the address
  // space cannot take even at the size of one chunk, and in a process of 32-bit pointers a
  // window that would start at or past 4 GiB, is a kUnmapped: the range, maybe filled in part,
  // is to be written another way, and nothing is wrong with the file.
  [[nodiscard]] FillOutcome Fill(const FileHandle& input, std::uint64_t begin, std::uint64_t end,
                                 std::size_t chunk, Transform transform,
                                 const std::atomic<bool>& stop) const noexcept;

 private:
  MappedOutput(std::uint8_t* bytes, std::uint64_t length, FileHandle::Native file) noexcept
      : bytes_(bytes), length_(length), file_(file) {}

  std::uint8_t* bytes_ = nullptr;  // the whole file mapped; nullptr when mapped in windows
  std::uint64_t length_ = 0;
  FileHandle::Native file_ = -1;  // the file, for its windows
};

}  // namespace torvexa
