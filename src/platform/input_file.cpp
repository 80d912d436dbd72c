// How much of the input is read, the same on every system; the reads themselves are each
// system's own.
#include "platform/input_file.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include "errors/errors.hpp"
#include "platform/system_error_text.hpp"

namespace torvexa {

InputFile::InputFile(FileHandle handle, std::optional<FileIdentity> identity,
                     std::optional<std::uint64_t> length) noexcept
    : handle_(std::move(handle)), identity_(identity), length_(length) {}

std::size_t InputFile::Read(std::span<std::uint8_t> buffer) {
  std::size_t wanted = buffer.size();
  if (length_) wanted = static_cast<std::size_t>(std::min<std::uint64_t>(wanted, *length_ - delivered_));
  std::size_t filled = 0;
  while (filled < wanted) {
    const std::optional<std::size_t> got = ReadSome(handle_, buffer.subspan(filled, wanted - filled));
    if (!got) RaiseReadError(SystemCause(LastSystemError()));
    if (*got == 0) {
      // A file that ends before the length it had when opened was cut short meanwhile.
      if (length_) RaiseReadError(RuleCause(Rule::kInputChanged));
      break;
    }
    filled += *got;
  }
  delivered_ += filled;
  return filled;
}

}  // namespace torvexa
