// A large regular input into a new unnamed output: the output is mapped and filled by several
// threads at once, each taking piece after piece of the input, reading it straight into the
// output and reversing it there. One copy instead of two, and the allocation of the output's pages, which
// one writer meets one page at a time under the file's lock, runs on every thread in parallel.
#pragma once

#include <cstdint>

#include "platform/input_file.hpp"
#include "reversal/output_file.hpp"

namespace torvexa {

// Smaller inputs are streamed: below this the threads and the mapping cost more than they save.
inline constexpr std::uint64_t kSmallestMappedInput = std::uint64_t{32} << 20;
// With fewer processors the mapped fill is no faster than the overlapped stream, which already
// keeps two of them busy.
inline constexpr unsigned kFewestCoresForMapping = 3;
// More threads than this fault pages in each other's way and slow down.
inline constexpr unsigned kMostMappingThreads = 8;

// The threads that fill an output of `length` bytes on `cores` processors; 0 to stream it.
[[nodiscard]] unsigned MappingThreads(std::uint64_t length, unsigned cores) noexcept;

// Writes the reversed bytes of `input` into `output` through a mapping, when the input is a
// regular file of known length that MappingThreads() maps on the processors this process may
// use, the output is an unnamed new file nothing was written to, and its file system fills
// faster mapped (MappedOutput::Pays). Returns false, with nothing read or written, when it does
// not: stream instead. Raises EReadError "Stream read error" and EWriteError "Stream write
// error" (a page the file system cannot provide, a file-size limit), leaving the output
// unpublished.
bool ReverseThroughMapping(InputFile& input, OutputFile& output);

// For the build tree's copy of the tool that compares and tests the two ways; the tool itself
// never sets it.
struct MappingOverride {
  enum class Way { kChosen, kStreamed, kMapped };
  Way way = Way::kChosen;  // kMapped: at any size and processor count where the output allows it
  unsigned threads = 0;    // with kMapped: this many, 0 for MappingThreads()'s choice
  void (*taken)(unsigned threads) = nullptr;  // told when the mapped fill starts
};
void OverrideMapping(const MappingOverride& override) noexcept;

}  // namespace torvexa
