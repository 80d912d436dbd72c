// Where the reversed bytes go. An existing file is replaced only once all of its new content
// is written: until Commit() succeeds, the path keeps its old content.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "platform/input_file.hpp"

namespace torvexa {

class OutputFile {
 public:
  // Prepares to write `path`, the path the user named; `input` is the open input, which may be
  // the same file. Raises EFCreateError "Cannot create file <path>" when `path` is a directory,
  // a read-only or unwritable file, or cannot be created.
  static OutputFile Open(const std::string& path, const InputFile& input);

  OutputFile(OutputFile&&) noexcept;
  OutputFile& operator=(OutputFile&&) = delete;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  // Without a Commit(), removes whatever temporary file was made.
  ~OutputFile();

  // True when the output is written straight over the input file, so the whole input has to be
  // read before the first Write().
  [[nodiscard]] bool OverwritesInput() const noexcept;

  // Appends `bytes`. Raises EWriteError "Stream write error" when they cannot all be written.
  void Write(std::span<const std::uint8_t> bytes);

  // Puts the written content in place at the path. Raises EWriteError when it cannot be made
  // durable, EFCreateError when it cannot be moved into place. Close the input first.
  void Commit();

  struct State;

 private:
  explicit OutputFile(std::unique_ptr<State> state) noexcept;

  std::unique_ptr<State> state_;
};

}  // namespace torvexa
