#include "reversal/reverse_file_bits.hpp"

#include <optional>

#include "errors/errors.hpp"
#include "platform/input_file.hpp"
#include "reversal/holes.hpp"
#include "reversal/output_file.hpp"

namespace torvexa {

void ReverseFileBits(const std::string& inputPath, const std::string& outputPath,
                     const OutputObserver& beforeWriting) {
  // Another run may replace the file while this one waits for its turn; a few fresh starts
  // are plenty for runs that take turns, and a bound for anything else.
  constexpr int kAttempts = 4;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    InputFile input = InputFile::Open(inputPath);
    std::optional<OutputFile> output = OutputFile::Open(outputPath, input, inputPath);
    if (!output) continue;
    if (beforeWriting) {
      if (const std::optional<FileIdentity> existing = output->ExistingIdentity()) beforeWriting(*existing);
    }
    if (!output->FillThroughMapping(input)) StreamKeepingHoles(input, *output);
    input.Close();
    output->Commit();
    return;
  }
  RaiseCannotCreate(outputPath, RuleCause(Rule::kBusy));
}

}  // namespace torvexa
