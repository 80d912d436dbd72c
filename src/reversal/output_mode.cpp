#include "reversal/output_mode.hpp"

namespace torvexa {

namespace {

OutputMode FirstChoice(const OutputFacts& facts) noexcept {
  if (facts.kind == TargetKind::kDescriptor) return OutputMode::kThroughDescriptor;
  if (facts.kind == TargetKind::kDirectory) return OutputMode::kRefuse;
  if (facts.mustBeInput && !facts.isInput) return OutputMode::kRefuse;
  if (facts.kind == TargetKind::kNew) return OutputMode::kReplace;
  if (facts.planted && !facts.isInput) return OutputMode::kRefuse;
  if (facts.kind == TargetKind::kSpecial) return OutputMode::kStraight;
  if (!facts.mayBeWritten) return OutputMode::kRefuse;
  // A file whose owner cannot be read is replaced all the same: its access control list, which
  // carries over, still says who may use the new content.
  if (facts.ownership != Ownership::kWouldBeLost || facts.hasOtherLinks) return OutputMode::kReplace;
  return OutputMode::kOverwrite;
}

OutputMode InsteadOfReplace(const OutputFacts& facts, Refusal why) noexcept {
  if (why != Refusal::kNoRoomBeside && why != Refusal::kCannotReplace) return OutputMode::kRefuse;
  const bool mayServe = facts.kind == TargetKind::kRegular && facts.mayBeWritten && !facts.hasOtherLinks &&
                        (!facts.planted || facts.isInput);
  return mayServe ? OutputMode::kOverwrite : OutputMode::kRefuse;
}

}  // namespace

OutputMode ChooseOutputMode(const OutputFacts& facts, Refusal replaceRefused) noexcept {
  return replaceRefused == Refusal::kNone ? FirstChoice(facts) : InsteadOfReplace(facts, replaceRefused);
}

}  // namespace torvexa
