/*
 * DataRanges() lists the stored parts of the input once, in rising order, and FillKeepingHoles()
 * clips that list to the stretch it is given, so calls for different pieces can share it
 * unchanged.
 */
#include "reversal/holes.hpp"

#include <algorithm>

namespace torvexa {

std::vector<ByteRange> DataRanges(const FileHandle& input, std::uint64_t length) {
  const auto probe = [&input](std::uint64_t offset, std::uint64_t limit) noexcept {
    return StretchAt(input, offset, limit);
  };
  std::vector<ByteRange> data;
  if (StoresEveryByte(input, length)) {
    data.push_back({.begin = 0, .end = length});
    return data;
  }
  // NextStep() ends past `at` even when a probe makes no progress, so the loop terminates.
  for (std::uint64_t at = 0; at < length;) {
    const FileStretch step = NextStep(probe, at, length);
    if (!step.hole) data.push_back({.begin = at, .end = step.end});
    at = step.end;
  }
  return data;
}

FillOutcome FillKeepingHoles(const MappedOutput& output, const FileHandle& input,
                             const std::vector<ByteRange>& data, std::uint64_t begin, std::uint64_t end,
                             std::size_t chunk, MappedOutput::Transform transform,
                             const std::atomic<bool>& stop) noexcept {
  // The search relies on the ranges being sorted and disjoint, and passes over one that ends
  // exactly at `begin`. With data at 0-4 and 8-12 MiB, a piece of 4-8 MiB fills nothing and
  // returns kDone.
  const auto first =
      std::upper_bound(data.begin(), data.end(), begin,
                       [](std::uint64_t at, const ByteRange& range) { return at < range.end; });
  for (auto range = first; range != data.end() && range->begin < end; ++range) {
    if (stop.load(std::memory_order_relaxed)) return FillOutcome::kStopped;
    if (const FillOutcome outcome = output.Fill(input, std::max(begin, range->begin),
                                                std::min(end, range->end), chunk, transform, stop);
        outcome != FillOutcome::kDone)
      return outcome;
  }
  return FillOutcome::kDone;
}

}  // namespace torvexa
