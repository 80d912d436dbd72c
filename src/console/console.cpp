/*
 * Collects console text in a small buffer and passes it to a standard stream that is probed on
 * first use. The probed state decides whether a line leaves at once, waits for a full buffer, is
 * dropped or raises. A failed write is only remembered in the flush; the line writer turns it into
 * an exception.
 */
#include "console/console.hpp"

#include <algorithm>
#include <cstring>

#include "errors/errors.hpp"
#include "platform/in_out_error.hpp"
#include "platform/standard_output.hpp"

namespace torvexa {

Console::~Console() {
  if (state_ != State::kUnusable && state_ != State::kSilent && pendingFailure_ == 0) Flush();
}

void Console::WriteLine(std::string_view text) {
  if (state_ == State::kNotOpened) Open();
  if (state_ == State::kUnusable) Raise<EInOutError>(InOutErrorMessage(kInOutStandardOutputUnusable));
  if (state_ == State::kSilent) return;
  Append(text);
  Append("\r\n");
  if (state_ == State::kTerminal) Flush();
  if (pendingFailure_ != 0) {
    const int failure = pendingFailure_;
    // Cleared before the raise, because a failure left pending would make every later flush drop
    // its text.
    pendingFailure_ = 0;
    Raise<EInOutError>(InOutErrorFromSystem(failure));
  }
}

void Console::WriteReport(std::string_view report) noexcept {
  if (state_ == State::kNotOpened) Open();
  if (state_ == State::kUnusable || state_ == State::kSilent) return;
  Flush();
  static_cast<void>(WriteStandardStream(stream_, report));
}

void Console::KeepOutOf(const FileIdentity& output) noexcept {
  if (state_ == State::kNotOpened) Open();
  if (state_ == State::kUnusable || state_ == State::kSilent) return;
  if (stream_ != StandardStream::kOutput || !StandardStreamWritesTo(StandardStream::kOutput, output)) return;
  const StandardOutputKind error = ProbeStandardStream(StandardStream::kError);
  if (!error.usable || StandardStreamWritesTo(StandardStream::kError, output)) {
    // Dropped rather than flushed: both streams lead to the output file, so this text would land
    // in the data.
    used_ = 0;
    state_ = State::kSilent;
    return;
  }
  stream_ = StandardStream::kError;
  state_ = error.isTerminal ? State::kTerminal : State::kBuffered;
  // Text held back for a file or pipe now belongs to a terminal, which gets its lines at once.
  if (state_ == State::kTerminal) Flush();
}

void Console::Open() noexcept {
  const StandardOutputKind kind = ProbeStandardStream(stream_);
  if (!kind.usable) {
    state_ = State::kUnusable;
  } else {
    state_ = kind.isTerminal ? State::kTerminal : State::kBuffered;
  }
}

void Console::Append(std::string_view bytes) noexcept {
  while (!bytes.empty()) {
    // Flushes only when more bytes follow, so a full buffer may wait. With 128 bytes, a text of
    // 300 leaves as two pieces of 128 and 44 stay.
    if (used_ == buffer_.size()) Flush();
    const std::size_t piece = std::min(bytes.size(), buffer_.size() - used_);
    std::memcpy(buffer_.data() + used_, bytes.data(), piece);
    used_ += piece;
    bytes.remove_prefix(piece);
  }
}

void Console::Flush() noexcept {
  // After a failed write the rest of the line is dropped: it could only fail the same way.
  if (used_ != 0 && pendingFailure_ == 0) {
    pendingFailure_ = WriteStandardStream(stream_, std::string_view(buffer_.data(), used_));
  }
  // Emptied even after a failure, or the loop in Append would find no room and never end.
  used_ = 0;
}

}  // namespace torvexa
