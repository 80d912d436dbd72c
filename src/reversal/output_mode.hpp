// How an output is written, decided from facts alone: the one place that decides it. Its rules
// are those of the manual's SAFETY section, in its order, and those of the mapped fill of a new
// output. The units that write act on the decision and decide nothing of their own.
#pragma once

#include <cstdint>
#include <optional>

#include "errors/cause.hpp"
#include "platform/output_target.hpp"
#include "platform/temporary_file.hpp"

namespace torvexa {

enum class OutputMode {
  kReplace,            // new content in a temporary file beside the output, moved over it in one step
  kOverwrite,          // the output keeps its inode: written over behind a complete backup
  kThroughDescriptor,  // an inherited descriptor, written as the shell would: never replaced or cut
  kStraight,           // a device, FIFO or socket, written as it is
  kRefuse,             // "Cannot create file"
};

// How Overwrite gets the new content over the old, which is on the disk in a backup first.
enum class OverwriteWay {
  kInPlace,      // the output is the input: the new content is collected in the backup, and, being
                 // the old content reversed, serves as the backup itself
  kBackUpFirst,  // the new length is known: the old content is copied, then written over straight
  kSpoolFirst,   // the new length is not known: the new content is collected before anything else
};

struct OutputFacts {
  TargetKind kind = TargetKind::kNew;
  bool isInput = false;        // the existing output is the very file being read
  bool namedAsInput = false;   // the output was named by the input's own path: a rewrite in place
  bool planted = false;        // another user's file in a shared sticky directory
  bool mayBeWritten = false;   // a write permission the caller may use
  bool writeBitSet = true;     // the file has a write bit, whoever may use it
  bool hasOtherLinks = false;  // other names lead to the same file
  Ownership ownership = Ownership::kWouldBeLost;  // whether a new file can keep the output's owner
  bool heldAgainstReplacement = false;            // another process keeps the file from being replaced
  bool inputLengthKnown = false;                  // the new content's length is known before it is read
  bool blockDevice = false;                       // a disk or card (OutputTarget::IsBlockDevice)
  FileSystemFacts fileSystem{};                   // of the output's directory, where a new file goes
};

// The ways to write an output, decided once.
struct OutputDecision {
  OutputMode first = OutputMode::kRefuse;
  // The rule behind a first choice of kRefuse, for the cause line.
  Rule refusedBy = Rule::kNone;
  // Overwrite may serve when Replace finds no room beside the output or no rename over it; a
  // changed name, or any other failure, is always refused.
  bool overwriteMayServe = false;
  // How an Overwrite chosen before anything is written takes the new content.
  OverwriteWay overwriteWay = OverwriteWay::kSpoolFirst;
  // The run reads and writes the same file: the output's turn covers the input's, and an
  // Overwrite writes it in place.
  bool rewritesInput = false;
  // The existing output is closed before it is replaced (a file replaced while held open would
  // stay on under a hidden name), and taken again should it be written over after all.
  bool letGoBeforeReplacing = false;
  // A disk or card written as it is, by its name or through a descriptor, is synced before the
  // run ends: it holds the data only once the system's cache is written back, and a write it
  // cannot take is seen only there.
  bool syncBeforeDone = false;

  // The way that serves when Replace could not, for the reason `why`.
  [[nodiscard]] OutputMode InsteadOfReplace(Refusal why) const noexcept;
};

// Whether an existing file the caller may write, with a new file's `ownership` and other names
// or none, is replaced (true) or written over: the rule of DecideOutput, which OutputTarget::Find
// also needs, to wait only for a hold that matters to the way chosen.
[[nodiscard]] bool NewFileReplaces(Ownership ownership, bool hasOtherLinks) noexcept;

// The decision for an output with `facts`. A file with other names is never written over:
// keeping its inode would let whoever linked it steer the rewrite into their target.
[[nodiscard]] OutputDecision DecideOutput(const OutputFacts& facts) noexcept;

// Smaller inputs are streamed: at 8 MiB the threads and the mapping cost what they save, at
// 16 MiB they save a tenth to a fifth (doc/speed.md).
inline constexpr std::uint64_t kSmallestMappedInput = std::uint64_t{16} << 20;
// With fewer processors the mapped fill is no faster than the overlapped stream, which already
// keeps two of them busy: on three it took as long, on four a sixth less.
inline constexpr unsigned kFewestCoresForMapping = 4;
// More threads than this fault pages in each other's way and slow down. Fewer for a smaller file
// were measured slower: at 16 MiB eight threads beat four.
inline constexpr unsigned kMostMappingThreads = 8;

// What the mapped fill of a new output depends on, once the file it would fill exists.
struct MappingFacts {
  // The input's length, known only for a regular file, whose reads end by themselves.
  std::optional<std::uint64_t> inputLength{};
  // The output is a new file without a name, which no other process can reach or cut short,
  // and nothing was written to it yet.
  bool intoUnwrittenUnnamedFile = false;
  FileSystemFacts fileSystem{};  // the new file's
  // Asked only where the facts above call for a mapping, each costing a system call: the
  // processors this process may use, and whether a fault of the mapping can be caught (see
  // MappedOutput::FaultsCanBeCaught).
  unsigned (*usableCores)() noexcept = nullptr;
  bool (*faultsCanBeCaught)() noexcept = nullptr;
};

// The threads that fill a new output with `facts` through a mapping; 0 to stream it. Mapped only
// where that was measured faster than writing it from one thread: a large input, four
// processors or more, and a file system in memory. On the file systems of a disk the stream,
// whose writeback starts while it writes, was measured faster: the threads' faults meet in the
// allocation's locks, and the disk waits for the whole fill.
[[nodiscard]] unsigned ChooseMappingThreads(const MappingFacts& facts) noexcept;

// ChooseMappingThreads, or the rule the build tree's copy of the tool that compares and tests
// the two ways put in its place with UseMappingRule.
using MappingRule = unsigned (*)(const MappingFacts& facts) noexcept;
[[nodiscard]] unsigned MappingThreads(const MappingFacts& facts) noexcept;
void UseMappingRule(MappingRule rule) noexcept;

}  // namespace torvexa
