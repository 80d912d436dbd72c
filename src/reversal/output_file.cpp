#include "reversal/output_file.hpp"

#include <algorithm>
#include <string>

#include "errors/errors.hpp"
#include "platform/data_ranges.hpp"
#include "platform/file_io.hpp"
#include "platform/file_lock.hpp"
#include "platform/file_system.hpp"
#include "platform/output_target.hpp"
#include "platform/temporary_file.hpp"
#include "platform/watched_steps.hpp"
#include "reversal/buffer.hpp"
#include "reversal/output_mode.hpp"
#include "reversal/overwrite.hpp"
#include "reversal/write_behind.hpp"

namespace torvexa {

namespace {

// The zeros written for a hole an output cannot keep, a block at a time.
constexpr std::size_t kZeroBlockSize = std::size_t{256} << 10;

OutputFacts FactsOf(const OutputTarget& target, const InputFile& input, bool mustBeInput) {
  const std::optional<FileIdentity> inputIdentity = input.Identity();
  const bool exists = target.Kind() != TargetKind::kNew && target.Kind() != TargetKind::kDescriptor;
  return {
      .kind = target.Kind(),
      .isInput = exists && inputIdentity == target.Identity(),
      .mustBeInput = mustBeInput,
      .planted = target.IsPlanted(),
      .mayBeWritten = target.Kind() == TargetKind::kRegular && target.MayBeWritten(),
      .hasOtherLinks = target.Kind() == TargetKind::kRegular && target.HasOtherLinks(),
      .ownership =
          target.Kind() == TargetKind::kRegular ? target.NewFileOwnership() : Ownership::kWouldBeLost,
  };
}

// True when the turn came only after another run's: what was examined before may be stale.
bool TakeTurn(const FileHandle& file, bool exclusive, const OutputTarget& target) {
  switch (LockForRun(file, exclusive)) {
    case LockOutcome::kBusy:
      RaiseCannotCreate(target.UserPath());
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
  if (length && *length != written) Raise<EWriteError>(std::string(kStreamWriteError));
}

// Puts the finished new content, `written` bytes, at the target's name; what refused it, if
// anything.
Refusal PublishNewContent(TemporaryFile& temporary, const OutputTarget& target, std::uint64_t written) {
  if (target.Kind() == TargetKind::kNew) {
    temporary.TakeNewFileMode();
    // The name only ever stands for content on the disk, so that after a crash a new output is
    // complete or absent, never empty.
    if (const int error = temporary.Finish(Durability::kContent); error != 0)
      Raise<EWriteError>(std::string(kStreamWriteError));
    CheckLengthWritten(temporary, written);
    return temporary.PublishAsNew(target);
  }
  temporary.TakeAttributesOf(target);
  // The old content is only let go once the new content is on the disk.
  if (const int error = temporary.Finish(Durability::kContentAndAttributes); error != 0)
    Raise<EWriteError>(std::string(kStreamWriteError));
  CheckLengthWritten(temporary, written);
  const Refusal refusal = temporary.PublishOver(target, target.Identity());
  if (refusal == Refusal::kNone) target.SyncDirectory();
  return refusal;
}

}  // namespace

struct OutputFile::State {
  OutputTarget target;
  OutputFacts facts;
  OutputMode mode = OutputMode::kRefuse;
  FileHandle existing;  // the existing output, open for update: this run's lock on it
  std::optional<TemporaryFile> temporary;
  std::uint64_t written = 0;
  bool holesAllowed = false;  // the temporary file was told it may have holes
  bool endsInHole = false;    // the temporary file is to be extended to `written` at the end
  WriteBehind writeBehind;    // of the temporary file, which is flushed before it is published
  std::unique_ptr<Overwrite> overwrite;
  FileHandle direct;  // a device, a FIFO or an inherited descriptor

  explicit State(OutputTarget found) : target(std::move(found)) {}

  // Puts the temporary file in place; where the table lets Overwrite serve instead, the output
  // is written over from it.
  void PublishReplacement() {
    // A file replaced while held open would stay on under a hidden name: the old output is let
    // go first, and taken again, as another run would take it, should it be written over after all.
    const bool letGo = target.KeepsReplacedFilesHeldOpen() && existing.IsOpen();
    if (letGo) static_cast<void>(existing.Close());
    const Refusal refusal = PublishNewContent(*temporary, target, written);
    if (refusal == Refusal::kNone) return;
    if (ChooseOutputMode(facts, refusal) != OutputMode::kOverwrite) RaiseCannotCreate(target.UserPath());
    if (letGo) {
      existing = target.OpenForUpdate();
      if (existing.IsOpen() && TakeTurn(existing, true, target)) RaiseCannotCreate(target.UserPath());
    }
    BeginOverwrite(written);
    overwrite->CopyFrom(temporary->Handle(), written);
    overwrite->Finish();
  }

  void BeginOverwrite(std::optional<std::uint64_t> newLength) {
    if (!existing.IsOpen()) RaiseCannotCreate(target.UserPath());
    overwrite =
        std::make_unique<Overwrite>(target, std::move(existing), facts.isInput && !temporary, newLength);
    mode = OutputMode::kOverwrite;
  }
};

OutputFile::OutputFile(std::unique_ptr<State> state) noexcept : state_(std::move(state)) {}
OutputFile::OutputFile(OutputFile&&) noexcept = default;
OutputFile::~OutputFile() = default;

std::optional<OutputFile> OutputFile::Open(const std::string& path, const InputFile& input,
                                           const std::string& inputPath) {
  auto state = std::make_unique<State>(OutputTarget::Find(path));
  const OutputTarget& target = state->target;
  state->facts = FactsOf(target, input, path == inputPath);
  state->mode = ChooseOutputMode(state->facts);
  if (state->mode == OutputMode::kRefuse) RaiseCannotCreate(target.UserPath());

  // Two runs on one file take turns: a rewrite holds its output exclusively, a reader shares.
  if (target.Kind() == TargetKind::kRegular) state->existing = target.OpenForUpdate();
  ReachStep(WatchedStep::kBeforeTurns);
  bool waited = false;
  if (!state->facts.isInput || !state->existing.IsOpen()) waited = TakeTurn(input.Handle(), false, target);
  if (state->existing.IsOpen()) waited = TakeTurn(state->existing, true, target) || waited;
  // A turn that came after another run's starts again from what that run left: a file it
  // replaced, or rewrote to another length, is examined afresh.
  if (waited) return std::nullopt;
  if (target.Kind() == TargetKind::kRegular && !target.StillNames(target.Identity())) return std::nullopt;
  if (const std::optional<FileIdentity> read = input.Identity(); read && IdentityAt(inputPath) != read)
    return std::nullopt;

  if (state->mode == OutputMode::kReplace) {
    Refusal why = Refusal::kNone;
    if (std::optional<TemporaryFile> created = TemporaryFile::CreateFor(target, input.Handle(), why)) {
      state->temporary.emplace(std::move(*created));
    } else {
      state->mode = ChooseOutputMode(state->facts, why);
    }
  }
  switch (state->mode) {
    case OutputMode::kReplace:
      break;
    case OutputMode::kOverwrite:
      state->BeginOverwrite(input.KnownLength());
      break;
    case OutputMode::kThroughDescriptor:
    case OutputMode::kStraight:
      state->direct = target.OpenForWriting();
      break;
    case OutputMode::kRefuse:
      RaiseCannotCreate(target.UserPath());
  }
  return OutputFile(std::move(state));
}

std::optional<FileIdentity> OutputFile::ExistingIdentity() const noexcept {
  if (state_->target.Kind() == TargetKind::kNew) return std::nullopt;
  return state_->target.Identity();
}

const FileHandle* OutputFile::UnwrittenUnnamedFile() const noexcept {
  const State& state = *state_;
  if (state.mode != OutputMode::kReplace || state.written != 0 || !state.temporary->IsUnnamed())
    return nullptr;
  return &state.temporary->Handle();
}

void OutputFile::WroteDirectly(std::uint64_t length) noexcept { state_->written += length; }

void OutputFile::Write(std::span<const std::uint8_t> bytes) {
  State& state = *state_;
  switch (state.mode) {
    case OutputMode::kReplace:
      if (const int error = WriteAll(state.temporary->Handle(), bytes); error != 0)
        Raise<EWriteError>(std::string(kStreamWriteError));
      state.written += bytes.size();
      state.endsInHole = false;
      state.writeBehind.Written(state.temporary->Handle(), state.written);
      return;
    case OutputMode::kOverwrite:
      state.overwrite->Write(bytes);
      return;
    case OutputMode::kThroughDescriptor:
    case OutputMode::kStraight:
    case OutputMode::kRefuse:
      if (const int error = WriteAll(state.direct, bytes); error != 0)
        Raise<EWriteError>(std::string(kStreamWriteError));
      return;
  }
}

bool OutputFile::KeepsHoles() const noexcept { return state_->mode == OutputMode::kReplace; }

void OutputFile::SkipHole(std::uint64_t length) {
  State& state = *state_;
  if (!KeepsHoles()) {
    ByteBuffer zeros =
        AllocateBuffer(static_cast<std::size_t>(std::min<std::uint64_t>(length, kZeroBlockSize)));
    std::fill(zeros.begin(), zeros.end(), std::uint8_t{0});
    for (std::uint64_t left = length; left != 0;) {
      const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(left, zeros.size()));
      Write({zeros.data(), piece});
      left -= piece;
    }
    return;
  }
  const FileHandle& file = state.temporary->Handle();
  if (!state.holesAllowed) {
    AllowHoles(file);
    state.holesAllowed = true;
  }
  if (const int error = SkipAhead(file, length); error != 0)
    Raise<EWriteError>(std::string(kStreamWriteError));
  state.written += length;
  state.endsInHole = true;
}

void OutputFile::Commit() {
  State& state = *state_;
  switch (state.mode) {
    case OutputMode::kReplace:
      // A hole at the end is no write: the length comes from cutting the file to it.
      if (state.endsInHole) {
        if (const int error = TruncateFile(state.temporary->Handle(), state.written); error != 0)
          Raise<EWriteError>(std::string(kStreamWriteError));
        state.endsInHole = false;
      }
      state.PublishReplacement();
      return;
    case OutputMode::kOverwrite:
      state.overwrite->Finish();
      return;
    case OutputMode::kThroughDescriptor:
    case OutputMode::kStraight:
    case OutputMode::kRefuse:
      if (const int error = state.direct.Close(); error != 0)
        Raise<EWriteError>(std::string(kStreamWriteError));
      return;
  }
}

}  // namespace torvexa
