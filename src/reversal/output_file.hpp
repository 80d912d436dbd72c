// Where the reversed bytes go. The output's facts are gathered here, once, from what its name
// leads to, and the output policy (DecideOutput) says how it is written; whatever the way, the
// output holds its whole old content until Commit() puts the whole new content in its place.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "platform/file_handle.hpp"
#include "platform/input_file.hpp"

namespace torvexa {

class OutputFile {
 public:
  // Prepares to write `path`, the path the user named, with the reversed bytes of `input`,
  // opened from `inputPath`; the same text in both names a rewrite in place, whose output must
  // be the very file read. Takes this run's turn on the files, waiting a few seconds at most
  // for another run's. Nothing when the input was replaced while waiting: open it again.
  // Raises EFCreateError "Cannot create file <path>" when `path` cannot be written safely: a
  // directory, a read-only or unwritable file, a name that cannot be created, a link or file
  // someone else planted in a shared sticky directory, a file busy with another run.
  static std::optional<OutputFile> Open(const std::string& path, const InputFile& input,
                                        const std::string& inputPath);

  OutputFile(OutputFile&&) noexcept;
  OutputFile& operator=(OutputFile&&) = delete;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  // Without a Commit(), leaves the output as it was and removes every file made for it.
  ~OutputFile();

  // The existing file or pipe the output writes to; nothing for a new file.
  [[nodiscard]] std::optional<FileIdentity> ExistingIdentity() const noexcept;

  // Writes the reversed bytes of the whole of `input` through a mapping, where the output policy
  // maps this output (MappingThreads) and the new file can be mapped. False, with
  // nothing read or written, when it does not: stream instead. Raises EReadError "Stream read
  // error" and EWriteError "Stream write error" (a page the file system cannot provide, a
  // file-size limit).
  bool FillThroughMapping(InputFile& input);

  // Appends `bytes`. Raises EWriteError "Stream write error" when they cannot all be written.
  void Write(std::span<const std::uint8_t> bytes);

  // True where the output is a new file that can keep holes: one that replaces the output (or
  // is it, when none existed). An output written over in place must get zeros over its old
  // bytes, and a pipe or device takes only bytes.
  [[nodiscard]] bool KeepsHoles() const noexcept;
  // Appends `length` zero bytes, as a hole where KeepsHoles(). Raises as Write().
  void SkipHole(std::uint64_t length);

  // Puts the written content in place at the path. Raises EWriteError when it cannot be made
  // durable, EFCreateError when it cannot be moved into place. Close the input first.
  void Commit();

  struct State;

 private:
  explicit OutputFile(std::unique_ptr<State> state) noexcept;

  std::unique_ptr<State> state_;
};

}  // namespace torvexa
