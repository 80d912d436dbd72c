#include "reversal/stream_keeping_holes.hpp"

#include <algorithm>
#include <optional>
#include <span>

#include "errors/errors.hpp"
#include "platform/data_ranges.hpp"
#include "platform/file_io.hpp"
#include "reversal/holes.hpp"
#include "reversal/stream_reversal.hpp"

namespace torvexa {

namespace {

// The input's bytes from `begin` to `end`, read at their offsets, so that a step never depends
// on where the one before it left the file's position.
class RangeSource {
 public:
  RangeSource(const FileHandle& file, std::uint64_t begin, std::uint64_t end) noexcept
      : file_(file), at_(begin), end_(end) {}

  std::size_t Read(std::span<std::uint8_t> buffer) {
    const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), end_ - at_));
    if (wanted == 0) return 0;
    int error = 0;
    const std::optional<std::size_t> got = ReadAt(file_, buffer.first(wanted), at_, error);
    if (!got) RaiseReadError(SystemCause(error));
    // A file that ends before the length it had when opened was cut short meanwhile.
    if (*got < wanted) RaiseReadError(RuleCause(Rule::kInputChanged));
    at_ += wanted;
    return wanted;
  }

 private:
  const FileHandle& file_;
  std::uint64_t at_;
  std::uint64_t end_;
};

}  // namespace

void StreamKeepingHoles(InputFile& input, OutputFile& output) {
  const std::optional<std::uint64_t> length = input.KnownLength();
  if (!length || !output.KeepsHoles() || StoresEveryByte(input.Handle(), *length)) {
    StreamReversed(input, output);
    return;
  }
  const auto probe = [&input](std::uint64_t offset, std::uint64_t limit) noexcept {
    return StretchAt(input.Handle(), offset, limit);
  };
  FileStretch step = NextStep(probe, 0, *length);
  // A file without holes takes the plain stream, which reads it from its position.
  if (!step.hole && step.end == *length) {
    StreamReversed(input, output);
    return;
  }
  for (std::uint64_t offset = 0;;) {
    if (step.hole) {
      output.SkipHole(step.end - offset);
    } else {
      RangeSource source(input.Handle(), offset, step.end);
      StreamReversed(SourceRef(source), SinkRef(output), PlanStream(step.end - offset));
    }
    offset = step.end;
    if (offset == *length) return;
    step = NextStep(probe, offset, *length);
  }
}

}  // namespace torvexa
