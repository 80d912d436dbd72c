// Console text output: lines on standard output through a small buffer, every write checked.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#include "platform/file_identity.hpp"
#include "platform/standard_output.hpp"

namespace torvexa {

class Console {
 public:
  Console() = default;
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;
  // Hands over what is still buffered; a failure of that last write is not reported.
  ~Console();

  // Writes `text` and CR LF. Raises EInOutError when standard output cannot be used or when any
  // write made for this line failed.
  void WriteLine(std::string_view text);

  // Flushes the buffer, then writes `report` unbuffered. Failures are ignored.
  void WriteReport(std::string_view report) noexcept;

  // Keeps console text out of the output file `output`: when standard output writes to it, the
  // text still buffered and all that follows go to standard error instead, or nowhere when
  // standard error writes to it too. Text a terminal already shows stays there.
  void KeepOutOf(const FileIdentity& output) noexcept;

 private:
  enum class State { kNotOpened, kTerminal, kBuffered, kUnusable, kSilent };

  void Open() noexcept;
  void Append(std::string_view bytes) noexcept;
  void Flush() noexcept;

  // On a pipe or file, text leaves in pieces of this size; scripts that read the output rely on
  // it (the manual's FIXED INTERFACE section).
  static constexpr std::size_t kBufferSize = 128;

  std::array<char, kBufferSize> buffer_{};
  std::size_t used_ = 0;
  State state_ = State::kNotOpened;
  StandardStream stream_ = StandardStream::kOutput;
  int pendingFailure_ = 0;  // system error of a write not yet reported
};

}  // namespace torvexa
