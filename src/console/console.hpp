// Console text output: lines on standard output through a small buffer, every write checked.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_handle.hpp"
#include "platform/standard_output.hpp"

namespace torvexa {

class Console {
 public:
  Console() = default;
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;
  // Hands over what is still buffered; a failure of that last write is not reported.
  ~Console();

  // Writes `text` and CR LF. On a terminal the line is shown at once, as Shown() gives it; to a
  // pipe or a file it is buffered, and the caller tells KeepOutOf() the run's files before the
  // buffer can fill (the banner fits with room to spare). Raises EInOutError when standard
  // output cannot be used or when any write made for this line failed.
  void WriteLine(std::string_view text);

  // Hands over what is buffered, then writes `report` unbuffered. Failures are ignored.
  // The caller passes what the report quotes from outside the program through Shown().
  void WriteReport(std::string_view report) noexcept;

  // `text` as the console shows it: on a terminal as ShownSafely() gives it, so that a file name
  // can neither move the cursor, retitle the window nor forge a line of its own; to a pipe or a
  // file the bytes are kept as they are.
  [[nodiscard]] std::string Shown(std::string_view text);

  // Hands over what is buffered, then writes `line` to standard error as one write,
  // unless standard error writes to one of the run's files (see KeepOutOf), whatever becomes of
  // the console text. Failures are ignored.
  void WriteCauseLine(std::string_view line) noexcept;

  // Whether KeepOutOf() has been told the run's files yet.
  [[nodiscard]] bool KnowsTheFiles() const noexcept { return toldFiles_; }

  // Keeps console text out of the run's `files`: when standard output writes to one of them,
  // the text still buffered and all that follows go to standard error instead, or nowhere when
  // standard error writes to one of them too. Text a terminal already shows stays there. The
  // cause line never goes to them either.
  void KeepOutOf(std::span<const FileIdentity> files) noexcept;

 private:
  enum class State { kNotOpened, kTerminal, kBuffered, kUnusable, kSilent };

  void Open() noexcept;
  void Emit(std::string_view text) noexcept;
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
  bool toldFiles_ = false;
  bool errorCarriesData_ = false;  // standard error writes to one of the run's files
};

}  // namespace torvexa
