#include "reversal/reverse_file_bits.hpp"

#include <optional>

#include "errors/errors.hpp"
#include "platform/file_lock.hpp"
#include "platform/input_file.hpp"
#include "reversal/output_file.hpp"
#include "reversal/stream_keeping_holes.hpp"

namespace torvexa {

void ReverseFileBits(const std::string& inputPath, const std::string& outputPath,
                     const OutputObserver& beforeWriting) {
  // Another run may replace the file while this one waits for its turn, and in a queue of runs
  // every turn ahead of this one does: the run starts over from what each left for as long as
  // its one wait allowance lasts, however many runs are ahead, and no longer.
  for (;;) {
    InputFile input = InputFile::Open(inputPath);
    std::optional<OutputFile> output = OutputFile::Open(outputPath, input, inputPath);
    if (!output) {
      if (!WithinRunWait()) RaiseCannotCreate(outputPath, RuleCause(Rule::kBusy));
      continue;
    }
    if (beforeWriting) {
      if (const std::optional<FileIdentity> existing = output->ExistingIdentity()) beforeWriting(*existing);
    }
    if (!output->FillThroughMapping(input)) StreamKeepingHoles(input, *output);
    input.Close();
    output->Commit();
    return;
  }
}

}  // namespace torvexa
