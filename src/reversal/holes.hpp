// A zero byte reverses to a zero byte, so a hole in the input is a hole in the output: the holes
// of a sparse input are neither read nor written, and a new output keeps them, as cp does. An
// output that cannot keep them (one written over in place, a pipe, a device) gets the zeros a
// plain read gives. This unit finds the holes and fills a mapped output around them, beneath the
// output's writers; the stream that keeps them (stream_keeping_holes) drives an output from above.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/data_ranges.hpp"
#include "platform/file_handle.hpp"
#include "platform/mapped_output.hpp"

namespace torvexa {

// Shorter holes are read and written like data: each hole costs a few system calls more, and
// the blocks around a short one are often stored anyway.
inline constexpr std::uint64_t kShortestKeptHole = std::uint64_t{64} << 10;

// The next step from `offset` (< `end`) on: a hole of at least `shortestHole` bytes, or data up
// to the next such hole, shorter holes taken in, ending at `end` at most. `probe(offset, limit)`
// says what StretchAt() says of the input; a stretch it reports as ending where it begins is
// taken as data to `end`.
template <class Probe>
[[nodiscard]] FileStretch NextStep(const Probe& probe, std::uint64_t offset, std::uint64_t end,
                                   std::uint64_t shortestHole = kShortestKeptHole) {
  FileStretch step = probe(offset, end);
  if (step.end <= offset || step.end > end) return {.hole = false, .end = end};
  if (step.hole) {
    if (step.end - offset >= shortestHole) return step;
    step.hole = false;
  }
  while (step.end < end) {
    const FileStretch next = probe(step.end, end);
    if (next.end <= step.end || next.end > end) return {.hole = false, .end = end};
    if (next.hole && next.end - step.end >= shortestHole) break;
    step.end = next.end;
  }
  return step;
}

// Bytes `begin` up to `end` of a file.
struct ByteRange {
  std::uint64_t begin = 0;
  std::uint64_t end = 0;

  friend bool operator==(const ByteRange&, const ByteRange&) = default;
};

// Where the first `length` bytes of `input` hold data, in order, as NextStep() steps through
// them: the holes between the ranges are the ones a run keeps. Asked of the system once for a
// whole mapped fill, before its threads start: on some file systems (tmpfs) a question costs a
// walk over every page up to the next hole, and the threads would each take it for every
// piece, in turn, under the lock of the input's position.
[[nodiscard]] std::vector<ByteRange> DataRanges(const FileHandle& input, std::uint64_t length);

// MappedOutput::Fill over the parts of `data` (from DataRanges()) between `begin` and `end`:
// the holes stay the output's, which are holes too until something is written there.
[[nodiscard]] FillOutcome FillKeepingHoles(const MappedOutput& output, const FileHandle& input,
                                           const std::vector<ByteRange>& data, std::uint64_t begin,
                                           std::uint64_t end, std::size_t chunk,
                                           MappedOutput::Transform transform,
                                           const std::atomic<bool>& stop) noexcept;

}  // namespace torvexa
