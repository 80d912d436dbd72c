#include "reversal/output_file.hpp"

#include <algorithm>
#include <string>

#include "errors/errors.hpp"
#include "platform/data_ranges.hpp"
#include "platform/file_io.hpp"
#include "platform/file_lock.hpp"
#include "platform/file_system.hpp"
#include "platform/mapped_output.hpp"
#include "platform/output_target.hpp"
#include "platform/system_error_text.hpp"
#include "platform/temporary_file.hpp"
#include "platform/threads.hpp"
#include "platform/watched_steps.hpp"
#include "reversal/buffer.hpp"
#include "reversal/mapped_reversal.hpp"
#include "reversal/output_mode.hpp"
#include "reversal/overwrite.hpp"
#include "reversal/write_behind.hpp"

namespace torvexa {

namespace {

// The zeros written for a hole an output cannot keep, a block at a time.
constexpr std::size_t kZeroBlockSize = std::size_t{256} << 10;

OutputFacts FactsOf(const OutputTarget& target, const InputFile& input, bool namedAsInput) {
  const std::optional<FileIdentity> inputIdentity = input.Identity();
  const TargetKind kind = target.Kind();
  const bool exists = kind != TargetKind::kNew && kind != TargetKind::kDescriptor;
  const bool regular = kind == TargetKind::kRegular;
  OutputFacts facts{
      .kind = kind,
      .isInput = exists && inputIdentity == target.Identity(),
      .namedAsInput = namedAsInput,
      .planted = target.IsPlanted(),
      .mayBeWritten = regular && target.MayBeWritten(),
      .writeBitSet = !regular || target.HasWriteBit(),
      .hasOtherLinks = regular && target.HasOtherLinks(),
      .ownership = regular ? target.NewFileOwnership() : Ownership::kWouldBeLost,
      .inputLengthKnown = input.KnownLength().has_value(),
      .blockDevice = target.IsBlockDevice(),
      .fileSystem = regular || kind == TargetKind::kNew ? target.FileSystem() : FileSystemFacts{},
  };
  // Asked only of a file that is to be replaced: the question opens it once more.
  facts.heldAgainstReplacement = facts.mayBeWritten &&
                                 NewFileReplaces(facts.ownership, facts.hasOtherLinks) &&
                                 target.IsHeldAgainstReplacement();
  return facts;
}

// Why no temporary file was made or published, as the failed call left it just now.
Cause CauseOf(Refusal why) {
  switch (why) {
    case Refusal::kNameChanged:
      return RuleCause(Rule::kNameChanged);
    case Refusal::kNotRenamed:
      return RuleCause(Rule::kRenameNotDone);
    case Refusal::kOutcomeUnknown:
      return RuleCause(Rule::kRenameUnconfirmed);
    default:
      return SystemCause(LastSystemError());
  }
}

// True when the input's name no longer leads to the file the run opened as its input.
bool InputNameMovedOn(const InputFile& input, const std::string& inputPath) {
  const std::optional<FileIdentity> read = input.Identity();
  return read && IdentityAt(inputPath) != read;
}

// True when the turn came only after another run's: what was examined before may be stale.
bool TakeTurn(const FileHandle& file, bool exclusive, const OutputTarget& target) {
  switch (LockForRun(file, exclusive)) {
    case LockOutcome::kBusy:
      RaiseCannotCreate(target.UserPath(), RuleCause(Rule::kBusy));
    case LockOutcome::kHeldAfterWaiting:
      return true;
    case LockOutcome::kHeld:
    case LockOutcome::kUnsupported:
      break;
  }
  return false;
}

// The same user or root can reach even an unnamed file through /proc and cut it short or
// extend it while it is filled: content of another length than was written is not published.
void CheckLengthWritten(const TemporaryFile& temporary, std::uint64_t written) {
  const std::optional<std::uint64_t> length = FileLength(temporary.Handle());
  if (length && *length != written) RaiseWriteError(RuleCause(Rule::kNameChanged));
}

// Puts the finished new content, `written` bytes, at the target's name, on the file system
// `fileSystem` of its directory; what refused it, if anything.
Refusal PublishNewContent(TemporaryFile& temporary, const OutputTarget& target,
                          const FileSystemFacts& fileSystem, std::uint64_t written) {
  if (target.Kind() == TargetKind::kNew) {
    temporary.TakeNewFileMode();
    // The name only ever stands for content on the disk, so that after a crash a new output is
    // complete or absent, never empty.
    if (const int error = temporary.Finish(Durability::kContent); error != 0)
      RaiseWriteError(SystemCause(error));
    CheckLengthWritten(temporary, written);
    return temporary.PublishAsNew(target, fileSystem);
  }
  temporary.TakeAttributesOf(target);
  // The old content is only let go once the new content is on the disk.
  if (const int error = temporary.Finish(Durability::kContentAndAttributes); error != 0)
    RaiseWriteError(SystemCause(error));
  CheckLengthWritten(temporary, written);
  const Refusal refusal = temporary.PublishOver(target, target.Identity(), fileSystem);
  if (refusal == Refusal::kNone) target.SyncDirectory();
  return refusal;
}

// Writes the output one way: the output file acts through it, whatever the way.
class Writer {
 public:
  Writer() = default;
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;
  Writer(Writer&&) = delete;
  Writer& operator=(Writer&&) = delete;
  virtual ~Writer() = default;

  // See OutputFile.
  virtual bool FillThroughMapping(InputFile& /*input*/) { return false; }
  virtual void Write(std::span<const std::uint8_t> bytes) = 0;
  [[nodiscard]] virtual bool KeepsHoles() const noexcept { return false; }
  virtual void SkipHole(std::uint64_t length) {
    ByteBuffer zeros =
        AllocateBuffer(static_cast<std::size_t>(std::min<std::uint64_t>(length, kZeroBlockSize)));
    std::fill(zeros.begin(), zeros.end(), std::uint8_t{0});
    for (std::uint64_t left = length; left != 0;) {
      const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(left, zeros.size()));
      Write({zeros.data(), piece});
      left -= piece;
    }
  }
  virtual void Commit() = 0;
};

}  // namespace

struct OutputFile::State {
  OutputTarget target;
  OutputFacts facts;
  OutputDecision decision;
  FileHandle existing;  // the existing output, open for update: this run's lock on it
  std::unique_ptr<Writer> writer;

  explicit State(OutputTarget found) : target(std::move(found)) {}
};

namespace {

// A device, a FIFO or an inherited descriptor, written as it is; synced at the end where the
// decision says so.
class DirectWriter final : public Writer {
 public:
  DirectWriter(FileHandle file, bool syncBeforeDone) noexcept
      : file_(std::move(file)), syncBeforeDone_(syncBeforeDone) {}

  void Write(std::span<const std::uint8_t> bytes) override {
    if (const int error = WriteAll(file_, bytes); error != 0) RaiseWriteError(SystemCause(error));
  }

  void Commit() override {
    if (syncBeforeDone_) {
      if (const int error = SyncFile(file_); error != 0) RaiseWriteError(SystemCause(error));
    }
    if (const int error = file_.Close(); error != 0) RaiseWriteError(SystemCause(error));
  }

 private:
  FileHandle file_;
  bool syncBeforeDone_;
};

// The existing output written over behind its backup.
class OverwriteWriter final : public Writer {
 public:
  OverwriteWriter(OutputFile::State& state, std::optional<std::uint64_t> newLength)
      : overwrite_(state.target, std::move(state.existing), state.decision.overwriteWay, newLength) {}

  void Write(std::span<const std::uint8_t> bytes) override { overwrite_.Write(bytes); }
  void Commit() override { overwrite_.Finish(); }

 private:
  Overwrite overwrite_;
};

// The new content in a temporary file, put in the output's place at the end; where the decision
// lets Overwrite serve when that fails, the output is written over from it instead.
class ReplaceWriter final : public Writer {
 public:
  ReplaceWriter(OutputFile::State& state, TemporaryFile temporary) noexcept
      : state_(state), temporary_(std::move(temporary)) {}

  bool FillThroughMapping(InputFile& input) override {
    const MappingFacts facts{
        .inputLength = input.KnownLength(),
        .intoUnwrittenUnnamedFile = written_ == 0 && temporary_.IsUnnamed(),
        .fileSystem = state_.facts.fileSystem,
        .usableCores = UsableCores,
        .faultsCanBeCaught = MappedOutput::FaultsCanBeCaught,
    };
    const unsigned threads = MappingThreads(facts);
    if (threads == 0 || !facts.inputLength ||
        !ReverseThroughMapping(input.Handle(), *facts.inputLength, temporary_.Handle(), threads)) {
      return false;
    }
    written_ = *facts.inputLength;
    return true;
  }

  void Write(std::span<const std::uint8_t> bytes) override {
    if (const int error = WriteAll(temporary_.Handle(), bytes); error != 0)
      RaiseWriteError(SystemCause(error));
    written_ += bytes.size();
    endsInHole_ = false;
    writeBehind_.Written(temporary_.Handle(), written_);
  }

  [[nodiscard]] bool KeepsHoles() const noexcept override { return true; }

  void SkipHole(std::uint64_t length) override {
    const FileHandle& file = temporary_.Handle();
    if (!holesAllowed_) {
      AllowHoles(file);
      holesAllowed_ = true;
    }
    if (const int error = SkipAhead(file, length); error != 0) RaiseWriteError(SystemCause(error));
    written_ += length;
    endsInHole_ = true;
  }

  void Commit() override {
    // A hole at the end is no write: the length comes from cutting the file to it.
    if (endsInHole_) {
      if (const int error = TruncateFile(temporary_.Handle(), written_); error != 0)
        RaiseWriteError(SystemCause(error));
      endsInHole_ = false;
    }
    const OutputTarget& target = state_.target;
    FileHandle& existing = state_.existing;
    const bool letGo = state_.decision.letGoBeforeReplacing && existing.IsOpen();
    if (letGo) static_cast<void>(existing.Close());
    const Refusal refusal = PublishNewContent(temporary_, target, state_.facts.fileSystem, written_);
    if (refusal == Refusal::kNone) return;
    if (state_.decision.InsteadOfReplace(refusal) != OutputMode::kOverwrite)
      RaiseCannotCreate(target.UserPath(), CauseOf(refusal));
    // Taken again as another run would take it.
    if (letGo) {
      existing = target.OpenForUpdate();
      if (existing.IsOpen() && TakeTurn(existing, true, target))
        RaiseCannotCreate(target.UserPath(), RuleCause(Rule::kNameChanged));
    }
    if (!existing.IsOpen()) RaiseCannotCreate(target.UserPath(), RuleCause(Rule::kNameChanged));
    // The temporary file holds the whole new content, of known length and no longer the input's,
    // even where the output is the input: the old content is backed up before it changes.
    overwrite_.emplace(target, std::move(existing), OverwriteWay::kBackUpFirst, written_);
    overwrite_->CopyFrom(temporary_.Handle(), written_);
    overwrite_->Finish();
  }

 private:
  OutputFile::State& state_;
  TemporaryFile temporary_;
  std::uint64_t written_ = 0;
  bool holesAllowed_ = false;  // the temporary file was told it may have holes
  bool endsInHole_ = false;    // the temporary file is to be extended to `written_` at the end
  WriteBehind writeBehind_;    // of the temporary file, which is flushed before it is published
  std::optional<Overwrite> overwrite_;
};

}  // namespace

OutputFile::OutputFile(std::unique_ptr<State> state) noexcept : state_(std::move(state)) {}
OutputFile::OutputFile(OutputFile&&) noexcept = default;
OutputFile::~OutputFile() = default;

std::optional<OutputFile> OutputFile::Open(const std::string& path, const InputFile& input,
                                           const std::string& inputPath) {
  auto state = std::make_unique<State>(OutputTarget::Find(path, NewFileReplaces));
  const OutputTarget& target = state->target;
  state->facts = FactsOf(target, input, path == inputPath);
  state->decision = DecideOutput(state->facts);
  OutputMode mode = state->decision.first;
  // The input's name found leading to another file: another run's turn ended between the input's
  // opening and now, and this run starts again from what that run left.
  if (mode == OutputMode::kRefuse && state->facts.namedAsInput && !state->facts.isInput &&
      InputNameMovedOn(input, inputPath))
    return std::nullopt;
  if (mode == OutputMode::kRefuse) RaiseCannotCreate(target.UserPath(), RuleCause(state->decision.refusedBy));

  // Two runs on one file take turns: a rewrite holds its output exclusively, a reader shares.
  if (target.Kind() == TargetKind::kRegular) state->existing = target.OpenForUpdate();
  ReachStep(WatchedStep::kBeforeTurns);
  bool waited = false;
  if (!state->decision.rewritesInput || !state->existing.IsOpen())
    waited = TakeTurn(input.Handle(), false, target);
  if (state->existing.IsOpen()) waited = TakeTurn(state->existing, true, target) || waited;
  // A turn that came after another run's starts again from what that run left: a file it
  // replaced, or rewrote to another length, is examined afresh.
  if (waited) return std::nullopt;
  if (target.Kind() == TargetKind::kRegular && !target.StillNames(target.Identity())) return std::nullopt;
  if (InputNameMovedOn(input, inputPath)) return std::nullopt;

  Cause whyNotReplaced;
  if (mode == OutputMode::kReplace) {
    Refusal why = Refusal::kNone;
    if (std::optional<TemporaryFile> created = TemporaryFile::CreateFor(target, input.Handle(), why)) {
      state->writer = std::make_unique<ReplaceWriter>(*state, std::move(*created));
    } else {
      whyNotReplaced = CauseOf(why);
      mode = state->decision.InsteadOfReplace(why);
    }
  }
  switch (mode) {
    case OutputMode::kReplace:
      break;
    case OutputMode::kOverwrite:
      if (!state->existing.IsOpen()) RaiseCannotCreate(target.UserPath(), RuleCause(Rule::kNameChanged));
      state->writer = std::make_unique<OverwriteWriter>(*state, input.KnownLength());
      break;
    case OutputMode::kThroughDescriptor:
    case OutputMode::kStraight:
      state->writer = std::make_unique<DirectWriter>(target.OpenForWriting(), state->decision.syncBeforeDone);
      break;
    case OutputMode::kRefuse:
      RaiseCannotCreate(target.UserPath(), std::move(whyNotReplaced));
  }
  return OutputFile(std::move(state));
}

std::optional<FileIdentity> OutputFile::ExistingIdentity() const noexcept {
  if (state_->target.Kind() == TargetKind::kNew) return std::nullopt;
  return state_->target.Identity();
}

bool OutputFile::FillThroughMapping(InputFile& input) { return state_->writer->FillThroughMapping(input); }

void OutputFile::Write(std::span<const std::uint8_t> bytes) { state_->writer->Write(bytes); }

bool OutputFile::KeepsHoles() const noexcept { return state_->writer->KeepsHoles(); }

void OutputFile::SkipHole(std::uint64_t length) { state_->writer->SkipHole(length); }

void OutputFile::Commit() { state_->writer->Commit(); }

}  // namespace torvexa
