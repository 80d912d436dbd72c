// The reversed input streamed to the output in blocks, so memory stays small whatever the size.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <thread>
#include <type_traits>

#include "platform/input_file.hpp"
#include "platform/threads.hpp"

namespace torvexa {

// Large enough that a system call moves plenty, small enough to stay in a core's cache.
inline constexpr std::size_t kStreamBlockSize = std::size_t{256} << 10;

// Where the bytes come from: Read fills the buffer as far as the source reaches and returns the
// count, 0 once the source is done; it raises when a read fails.
template <class Source>
concept ByteSource = requires(Source& source, std::span<std::uint8_t> buffer) {
  { source.Read(buffer) } -> std::same_as<std::size_t>;
};

// Where the reversed bytes go: Write takes them all or raises.
template <class Sink>
concept ByteSink = requires(Sink& sink, std::span<const std::uint8_t> bytes) {
  sink.Write(bytes);
};

// A reference to a source of any type, so that the stream is compiled once for files and fakes.
class SourceRef {
 public:
  template <ByteSource Source>
  requires(!std::same_as<std::remove_cv_t<Source>, SourceRef>) SourceRef(Source& source)
  noexcept  // NOLINT(google-explicit-constructor): stands for `source`
      : object_(&source), read_([](void* object, std::span<std::uint8_t> buffer) {
          return static_cast<Source*>(object)->Read(buffer);
        }) {}

  std::size_t Read(std::span<std::uint8_t> buffer) const { return read_(object_, buffer); }

 private:
  void* object_;
  std::size_t (*read_)(void*, std::span<std::uint8_t>);
};

// A reference to a sink of any type.
class SinkRef {
 public:
  template <ByteSink Sink>
  requires(!std::same_as<std::remove_cv_t<Sink>, SinkRef>) SinkRef(Sink& sink)
  noexcept  // NOLINT(google-explicit-constructor): stands for `sink`
      : object_(&sink), write_([](void* object, std::span<const std::uint8_t> bytes) {
          static_cast<Sink*>(object)->Write(bytes);
        }) {}

  void Write(std::span<const std::uint8_t> bytes) const { write_(object_, bytes); }

 private:
  void* object_;
  void (*write_)(void*, std::span<const std::uint8_t>);
};

// Starts a second thread, or returns nothing when the system refuses one (StartWorker).
using WorkerStarter = std::optional<std::jthread> (*)(std::function<void()>);

// How a stream runs, decided from what is known of the input before the first read.
struct StreamPlan {
  // The most bytes read, reversed and written at a time.
  std::size_t blockSize = kStreamBlockSize;
  // Reads and reverses on a second thread while this one writes the blocks before. Only for a
  // source whose reads end by themselves: a failed write stops the reader between two reads,
  // never inside one.
  bool overlapped = false;
  WorkerStarter startWorker = &StartWorker;
};

// Inputs up to this size are streamed on one thread through one buffer of their own size:
// starting a thread and touching fresh buffers would cost more than the overlap saves.
inline constexpr std::uint64_t kLargestInputOnOneThread = std::uint64_t{8} << 20;
// The most a stream on one thread takes at a time: a block this size stays in the processor's
// cache from the read through the reversal to the write, and comes from the heap without a
// mapping of its own; 256 KiB took a sixteenth longer for 1 MiB (doc/speed.md).
inline constexpr std::size_t kOneThreadBlockSize = std::size_t{64} << 10;

// True unless a read of `input` is known to return by itself. Only a regular file of known
// length is: a pipe, a terminal or a device may keep a read waiting for ever.
[[nodiscard]] bool ReadsMayBlock(const InputFile& input) noexcept;

// The plan for `input`: overlapped for a large input whose reads cannot block; otherwise one
// thread, with a buffer no larger than the input, nor than kOneThreadBlockSize, when its length
// is known.
[[nodiscard]] StreamPlan PlanStream(const InputFile& input,
                                    std::size_t blockSize = kStreamBlockSize) noexcept;

// The plan for a regular file's `length` bytes, read by themselves.
[[nodiscard]] StreamPlan PlanStream(std::uint64_t length, std::size_t blockSize = kStreamBlockSize) noexcept;

// Writes the reversed bytes of `source`, from where it stands to its end, to `sink`, as `plan`
// says. When the plan asks for a second thread and the system refuses it, streams on this one.
// Raises what the reads, the writes or the buffers raise; when a write fails, its error, once
// the reader has stopped.
void StreamReversed(SourceRef source, SinkRef sink, const StreamPlan& plan);

// Writes the reversed bytes of `input`, from its current position to its end, to `output`, in
// blocks of at most `blockSize` bytes, as PlanStream decides.
template <ByteSink Sink>
void StreamReversed(InputFile& input, Sink& output, std::size_t blockSize = kStreamBlockSize) {
  StreamReversed(SourceRef(input), SinkRef(output), PlanStream(input, blockSize));
}

}  // namespace torvexa
