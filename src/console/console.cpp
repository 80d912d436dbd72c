#include "console/console.hpp"

#include <algorithm>
#include <cstring>

#include "errors/errors.hpp"
#include "platform/standard_output.hpp"

namespace torvexa {

namespace {

constexpr std::string_view kLineEnd = "\r\n";

// The length in bytes of the control character that starts at `at`, or 0 when none does: C0
// and DEL take one byte, a C1 character the two of its UTF-8 encoding (C2 80 to C2 9F), which
// terminals act on as on the escape sequence it stands for.
std::size_t ControlLengthAt(std::string_view text, std::size_t at) noexcept {
  const auto byte = static_cast<unsigned char>(text[at]);
  if (byte < 0x20 || byte == 0x7F) return 1;
  if (byte == 0xC2 && at + 1 < text.size()) {
    const auto next = static_cast<unsigned char>(text[at + 1]);
    if (next >= 0x80 && next <= 0x9F) return 2;
  }
  return 0;
}

// Hands `emit` the pieces of `text` as a terminal is to show them: runs of ordinary bytes as
// they are, and "?" for each control character.
template <class Emit>
void ForTerminal(std::string_view text, const Emit& emit) {
  std::size_t start = 0;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t length = ControlLengthAt(text, at);
    if (length == 0) {
      ++at;
      continue;
    }
    emit(text.substr(start, at - start));
    emit(std::string_view("?"));
    at += length;
    start = at;
  }
  emit(text.substr(start));
}

}  // namespace

Console::~Console() {
  if (state_ == State::kHeld) Release();
  if (state_ != State::kUnusable && state_ != State::kSilent && pendingFailure_ == 0) Flush();
}

void Console::WriteLine(std::string_view text) {
  if (state_ == State::kNotOpened) Open();
  if (state_ == State::kUnusable) Raise<EInOutError>(InOutErrorMessage(kInOutStandardOutputUnusable));
  if (state_ == State::kSilent) return;
  if (state_ == State::kHeld) {
    held_.emplace_back(text);
    return;
  }
  Emit(text);
  if (pendingFailure_ != 0) {
    const int failure = pendingFailure_;
    pendingFailure_ = 0;
    Raise<EInOutError>(InOutErrorFromSystem(failure));
  }
}

void Console::WriteReport(std::string_view report) noexcept {
  if (state_ == State::kNotOpened) Open();
  if (state_ == State::kHeld) Release();
  if (state_ == State::kUnusable || state_ == State::kSilent) return;
  Flush();
  static_cast<void>(WriteStandardStream(stream_, report));
}

std::string Console::Shown(std::string_view text) {
  if (state_ == State::kNotOpened) Open();
  if (state_ != State::kTerminal) return std::string(text);
  std::string shown;
  shown.reserve(text.size());
  ForTerminal(text, [&shown](std::string_view piece) { shown.append(piece); });
  return shown;
}

void Console::KeepOutOf(std::span<const FileIdentity> files) noexcept {
  if (state_ == State::kNotOpened) Open();
  if (state_ == State::kUnusable || state_ == State::kSilent) return;
  const auto writesToOne = [files](StandardStream stream) {
    return std::any_of(files.begin(), files.end(),
                       [stream](const FileIdentity& file) { return StandardStreamWritesTo(stream, file); });
  };
  if (!writesToOne(stream_)) {
    if (state_ == State::kHeld) state_ = State::kBuffered;
    Release();
    return;
  }
  const StandardOutputKind error = ProbeStandardStream(StandardStream::kError);
  if (stream_ == StandardStream::kError || !error.usable || writesToOne(StandardStream::kError)) {
    used_ = 0;
    held_.clear();
    state_ = State::kSilent;
    return;
  }
  const bool wasTerminal = state_ == State::kTerminal;
  stream_ = StandardStream::kError;
  state_ = error.isTerminal ? State::kTerminal : State::kBuffered;
  if (state_ == State::kTerminal && !wasTerminal && used_ != 0) {
    // Lines buffered for a pipe or a file are shown as a terminal must show them.
    const std::array<char, kBufferSize> buffered = buffer_;
    std::string_view rest(buffered.data(), used_);
    used_ = 0;
    for (std::size_t end = rest.find(kLineEnd); end != std::string_view::npos; end = rest.find(kLineEnd)) {
      Emit(rest.substr(0, end));
      rest.remove_prefix(end + kLineEnd.size());
    }
    ForTerminal(rest, [this](std::string_view piece) { Append(piece); });
  }
  Release();
  if (state_ == State::kTerminal) Flush();
}

void Console::Open() noexcept {
  const StandardOutputKind kind = ProbeStandardStream(stream_);
  if (!kind.usable) {
    state_ = State::kUnusable;
  } else {
    state_ = kind.isTerminal ? State::kTerminal : State::kHeld;
  }
}

void Console::Release() noexcept {
  if (state_ == State::kHeld) state_ = State::kBuffered;
  for (const std::string& line : held_) Emit(line);
  held_.clear();
}

void Console::Emit(std::string_view text) noexcept {
  if (state_ == State::kTerminal) {
    ForTerminal(text, [this](std::string_view piece) { Append(piece); });
  } else {
    Append(text);
  }
  Append(kLineEnd);
  if (state_ == State::kTerminal) Flush();
}

void Console::Append(std::string_view bytes) noexcept {
  while (!bytes.empty()) {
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
  used_ = 0;
}

}  // namespace torvexa
