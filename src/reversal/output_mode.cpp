#include "reversal/output_mode.hpp"

#include <algorithm>
#include <atomic>

namespace torvexa {

namespace {

OutputMode FirstChoice(const OutputFacts& facts) noexcept {
  if (facts.kind == TargetKind::kDescriptor) return OutputMode::kThroughDescriptor;
  if (facts.kind == TargetKind::kDirectory) return OutputMode::kRefuse;
  if (facts.namedAsInput && !facts.isInput) return OutputMode::kRefuse;
  if (facts.kind == TargetKind::kNew) return OutputMode::kReplace;
  if (facts.planted && !facts.isInput) return OutputMode::kRefuse;
  if (facts.kind == TargetKind::kSpecial) return OutputMode::kStraight;
  if (!facts.mayBeWritten) return OutputMode::kRefuse;
  if (!NewFileReplaces(facts.ownership, facts.hasOtherLinks)) return OutputMode::kOverwrite;
  // Refused before any work, where the replacement would fail only at the very end.
  return facts.heldAgainstReplacement ? OutputMode::kRefuse : OutputMode::kReplace;
}

// Which rule of FirstChoice refused, in its order.
Rule RefusingRule(const OutputFacts& facts) noexcept {
  if (facts.kind == TargetKind::kDirectory) return Rule::kIsDirectory;
  if (facts.namedAsInput && !facts.isInput) return Rule::kNameChanged;
  if (facts.planted && !facts.isInput) return Rule::kPlantedFile;
  if (!facts.mayBeWritten) return facts.writeBitSet ? Rule::kAccessDenied : Rule::kNoWriteBit;
  return Rule::kHeldByAnother;
}

bool OverwriteMayServe(const OutputFacts& facts) noexcept {
  return facts.kind == TargetKind::kRegular && facts.mayBeWritten && !facts.hasOtherLinks &&
         (!facts.planted || facts.isInput);
}

OverwriteWay WayToOverwrite(const OutputFacts& facts) noexcept {
  if (facts.isInput) return OverwriteWay::kInPlace;
  return facts.inputLengthKnown ? OverwriteWay::kBackUpFirst : OverwriteWay::kSpoolFirst;
}

std::atomic<MappingRule>& RuleInUse() noexcept {
  static std::atomic<MappingRule> rule{ChooseMappingThreads};
  return rule;
}

}  // namespace

// A new file in place of the existing one keeps what the output was: its owner, or, where the
// owner cannot be read, its access control list, which carries over and still says who may
// use the new content. A file with other names is replaced, never written over.
bool NewFileReplaces(Ownership ownership, bool hasOtherLinks) noexcept {
  return ownership != Ownership::kWouldBeLost || hasOtherLinks;
}

OutputMode OutputDecision::InsteadOfReplace(Refusal why) const noexcept {
  const bool forWantOfRoomOrRename = why == Refusal::kNoRoomBeside || why == Refusal::kCannotReplace;
  return forWantOfRoomOrRename && overwriteMayServe ? OutputMode::kOverwrite : OutputMode::kRefuse;
}

OutputDecision DecideOutput(const OutputFacts& facts) noexcept {
  const OutputMode first = FirstChoice(facts);
  return {
      .first = first,
      .refusedBy = first == OutputMode::kRefuse ? RefusingRule(facts) : Rule::kNone,
      .overwriteMayServe = OverwriteMayServe(facts),
      .overwriteWay = WayToOverwrite(facts),
      .rewritesInput = facts.isInput,
      .letGoBeforeReplacing =
          facts.kind == TargetKind::kRegular && facts.fileSystem.keepsReplacedFilesHeldOpen,
      // Character devices, FIFOs and pipes keep nothing back to sync; Replace and Overwrite sync
      // their own files.
      .syncBeforeDone =
          facts.blockDevice && (first == OutputMode::kStraight || first == OutputMode::kThroughDescriptor),
  };
}

unsigned ChooseMappingThreads(const MappingFacts& facts) noexcept {
  // Decided before any system call, so that a small file's run costs nothing more.
  if (!facts.inputLength || *facts.inputLength < kSmallestMappedInput || !facts.intoUnwrittenUnnamedFile ||
      !facts.fileSystem.inMemory) {
    return 0;
  }
  const unsigned cores = facts.usableCores();
  if (cores < kFewestCoresForMapping || !facts.faultsCanBeCaught()) return 0;
  return std::min(cores, kMostMappingThreads);
}

unsigned MappingThreads(const MappingFacts& facts) noexcept {
  return RuleInUse().load(std::memory_order_relaxed)(facts);
}

void UseMappingRule(MappingRule rule) noexcept { RuleInUse().store(rule, std::memory_order_relaxed); }

}  // namespace torvexa
