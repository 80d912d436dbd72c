// Windows builds stream every output: the mapped fill is offered on Linux only.
#include "platform/mapped_output.hpp"

namespace torvexa {

std::optional<MappedOutput> MappedOutput::Map(const FileHandle& /*file*/, std::uint64_t /*length*/,
                                              int& error) noexcept {
  error = 0;
  return std::nullopt;
}

bool MappedOutput::FaultsCanBeCaught() noexcept { return false; }

MappedOutput::MappedOutput(MappedOutput&& other) noexcept : bytes_(other.bytes_), length_(other.length_) {
  other.bytes_ = nullptr;
}

MappedOutput::~MappedOutput() = default;

FillOutcome MappedOutput::Fill(const FileHandle& /*input*/, std::uint64_t /*begin*/, std::uint64_t /*end*/,
                               std::size_t /*chunk*/, Transform /*transform*/,
                               const std::atomic<bool>& /*stop*/) const noexcept {
  return FillOutcome::kOutputFault;
}

}  // namespace torvexa
