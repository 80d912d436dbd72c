/*
 * Buffers console lines and decides where they may go. The first call that needs the stream probes
 * it through Open, and the resulting state steers the rest: a terminal gets escaped text flushed
 * after each line, a pipe or file gets raw bytes in full buffers. KeepOutOf can later move the
 * text to standard error or silence it. Flush cannot raise, so it leaves a failure in
 * pendingFailure_ for WriteLine to report.
 */
#include "console/console.hpp"

#include <algorithm>
#include <cstring>

#include "console/shown_text.hpp"
#include "errors/errors.hpp"
#include "platform/standard_output.hpp"

namespace torvexa {

namespace {

constexpr std::string_view kLineEnd = "\r\n";

}  // namespace

Console::~Console() {
  if (state_ != State::kUnusable && state_ != State::kSilent && pendingFailure_ == 0) Flush();
}

void Console::WriteLine(std::string_view text) {
  if (state_ == State::kNotOpened) Open();
  if (state_ == State::kUnusable)
    RaiseWithCause<EInOutError>(RuleCause(Rule::kStandardOutputUnusable),
                                InOutErrorMessage(kInOutStandardOutputUnusable));
  if (state_ == State::kSilent) return;
  Emit(text);
  // The failure may stem from an earlier flush, such as one in WriteReport. It is cleared before
  // raising because Flush discards text while it is set.
  if (pendingFailure_ != 0) {
    const int failure = pendingFailure_;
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

std::string Console::Shown(std::string_view text) {
  // WriteErrorReport calls this before WriteReport, so this may be the first use of the stream.
  if (state_ == State::kNotOpened) Open();
  if (state_ != State::kTerminal) return std::string(text);
  return ShownSafely(text);
}

void Console::WriteCauseLine(std::string_view line) noexcept {
  if (errorCarriesData_) return;
  // After all the console text, wherever that goes.
  if (state_ != State::kUnusable && state_ != State::kSilent && state_ != State::kNotOpened) Flush();
  static_cast<void>(WriteStandardStream(StandardStream::kError, line));
}

void Console::KeepOutOf(std::span<const FileIdentity> files) noexcept {
  if (state_ == State::kNotOpened) Open();
  const auto writesToOne = [files](StandardStream stream) {
    return std::any_of(files.begin(), files.end(),
                       [stream](const FileIdentity& file) { return StandardStreamWritesTo(stream, file); });
  };
  toldFiles_ = true;
  // Settled before the early returns below, since WriteCauseLine relies on it even when standard
  // output is unusable. Once true it stays true over later calls.
  if (!errorCarriesData_) errorCarriesData_ = writesToOne(StandardStream::kError);
  if (state_ == State::kUnusable || state_ == State::kSilent) return;
  if (!writesToOne(stream_)) return;
  const StandardOutputKind error = ProbeStandardStream(StandardStream::kError);
  if (stream_ == StandardStream::kError || !error.usable || errorCarriesData_) {
    // Emptied without a flush, which would put the text into one of the run's files.
    used_ = 0;
    state_ = State::kSilent;
    return;
  }
  const bool wasTerminal = state_ == State::kTerminal;
  stream_ = StandardStream::kError;
  state_ = error.isTerminal ? State::kTerminal : State::kBuffered;
  if (state_ == State::kTerminal && !wasTerminal && used_ != 0) {
    // Lines buffered for a pipe or a file are shown as a terminal must show them.
    const std::array<char, kBufferSize> buffered = buffer_;
    // Read from the copy, because Emit refills buffer_ from its start. Each whole line is emitted
    // anew; a tail without CR LF gets no line end added.
    std::string_view rest(buffered.data(), used_);
    used_ = 0;
    for (std::size_t end = rest.find(kLineEnd); end != std::string_view::npos; end = rest.find(kLineEnd)) {
      Emit(rest.substr(0, end));
      rest.remove_prefix(end + kLineEnd.size());
    }
    ShowSafely(rest, [this](std::string_view piece) { Append(piece); });
  }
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

void Console::Emit(std::string_view text) noexcept {
  if (state_ == State::kTerminal) {
    ShowSafely(text, [this](std::string_view piece) { Append(piece); });
  } else {
    Append(text);
  }
  // Added after the escaping, so the terminal receives CR LF as plain bytes.
  Append(kLineEnd);
  if (state_ == State::kTerminal) Flush();
}

void Console::Append(std::string_view bytes) noexcept {
  while (!bytes.empty()) {
    // A full buffer waits for the next byte: 126 characters plus CR LF fill all 128 and stay,
    // while 200 bytes send 128 and leave 72.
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
  // Reset even after a failure; otherwise Append would find no room and loop forever.
  used_ = 0;
}

}  // namespace torvexa
