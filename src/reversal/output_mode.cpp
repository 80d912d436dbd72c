#include "reversal/output_mode.hpp"

namespace torvexa {

OutputMode ChooseOutputMode(const OutputFacts& facts) noexcept {
  if (facts.kind == TargetKind::kDescriptor) return OutputMode::kThroughDescriptor;
  if (facts.kind == TargetKind::kDirectory) return OutputMode::kRefuse;
  if (facts.mustBeInput && !facts.isInput) return OutputMode::kRefuse;
  if (facts.kind == TargetKind::kNew) return OutputMode::kReplace;
  if (facts.planted && !facts.isInput) return OutputMode::kRefuse;
  if (facts.kind == TargetKind::kSpecial) return OutputMode::kStraight;
  if (!facts.mayBeWritten) return OutputMode::kRefuse;
  if (facts.keepsOwnership || facts.hasOtherLinks) return OutputMode::kReplace;
  return OutputMode::kOverwrite;
}

bool OverwriteMayServe(const OutputFacts& facts) noexcept {
  return facts.kind == TargetKind::kRegular && facts.mayBeWritten && !facts.hasOtherLinks &&
         (!facts.planted || facts.isInput);
}

}  // namespace torvexa
