#include "reversal/output_file.hpp"

#include <chrono>
#include <string>

#include "platform/file_io.hpp"
#include "platform/file_lock.hpp"
#include "platform/file_system.hpp"
#include "platform/output_target.hpp"
#include "platform/temporary_file.hpp"
#include "program/errors.hpp"
#include "reversal/output_mode.hpp"
#include "reversal/overwrite.hpp"

namespace torvexa {

namespace {

// Long enough for another run on the same file to finish a typical firmware image; short
// enough that a reader holding a lock for ever cannot hang a run.
constexpr std::chrono::milliseconds kPatienceForOtherRuns{5000};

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
      .keepsOwnership = target.Kind() == TargetKind::kRegular && target.CallerKeepsOwnership(),
  };
}

void TakeTurn(const FileHandle& file, bool exclusive, const OutputTarget& target) {
  if (LockForRun(file, exclusive, kPatienceForOtherRuns) == LockOutcome::kBusy)
    Raise<EFCreateError>(CannotCreateFileMessage(target.UserPath()));
}

}  // namespace

struct OutputFile::State {
  OutputTarget target;
  OutputFacts facts;
  OutputMode mode = OutputMode::kRefuse;
  FileHandle existing;  // the existing output, open for update: this run's lock on it
  std::optional<TemporaryFile> temporary;
  std::uint64_t written = 0;
  std::unique_ptr<Overwrite> overwrite;
  FileHandle direct;  // a device, a FIFO or an inherited descriptor

  explicit State(OutputTarget found) : target(std::move(found)) {}

  void BeginOverwrite(std::optional<std::uint64_t> newLength) {
    if (!existing.IsOpen()) Raise<EFCreateError>(CannotCreateFileMessage(target.UserPath()));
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
  if (state->mode == OutputMode::kRefuse) Raise<EFCreateError>(CannotCreateFileMessage(target.UserPath()));

  // Two runs on one file take turns: a rewrite holds its output exclusively, a reader shares.
  if (target.Kind() == TargetKind::kRegular) state->existing = target.OpenForUpdate();
  if (!state->facts.isInput || !state->existing.IsOpen()) TakeTurn(input.Handle(), false, target);
  if (state->existing.IsOpen()) TakeTurn(state->existing, true, target);
  // The turn may have come after another run replaced the file: then start from its new content.
  if (target.Kind() == TargetKind::kRegular && !target.StillNames(target.Identity())) return std::nullopt;
  if (state->facts.isInput && IdentityAt(inputPath) != input.Identity()) return std::nullopt;

  switch (state->mode) {
    case OutputMode::kReplace: {
      Refusal why = Refusal::kNone;
      if (std::optional<TemporaryFile> created = TemporaryFile::CreateFor(target, why)) {
        state->temporary.emplace(std::move(*created));
        break;
      }
      if (why != Refusal::kNoRoomBeside || !OverwriteMayServe(state->facts))
        Raise<EFCreateError>(CannotCreateFileMessage(target.UserPath()));
      state->BeginOverwrite(input.KnownLength());
      break;
    }
    case OutputMode::kOverwrite:
      state->BeginOverwrite(input.KnownLength());
      break;
    case OutputMode::kThroughDescriptor:
    case OutputMode::kStraight:
      state->direct = target.OpenForWriting();
      break;
    case OutputMode::kRefuse:
      Raise<EFCreateError>(CannotCreateFileMessage(target.UserPath()));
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
      if (WriteAll(state.temporary->Handle(), bytes) != 0) Raise<EWriteError>(std::string(kStreamWriteError));
      state.written += bytes.size();
      return;
    case OutputMode::kOverwrite:
      state.overwrite->Write(bytes);
      return;
    case OutputMode::kThroughDescriptor:
    case OutputMode::kStraight:
    case OutputMode::kRefuse:
      if (WriteAll(state.direct, bytes) != 0) Raise<EWriteError>(std::string(kStreamWriteError));
      return;
  }
}

void OutputFile::Commit() {
  State& state = *state_;
  const OutputTarget& target = state.target;
  switch (state.mode) {
    case OutputMode::kReplace:
      break;
    case OutputMode::kOverwrite:
      state.overwrite->Finish();
      return;
    case OutputMode::kThroughDescriptor:
    case OutputMode::kStraight:
    case OutputMode::kRefuse:
      if (state.direct.Close() != 0) Raise<EWriteError>(std::string(kStreamWriteError));
      return;
  }

  TemporaryFile& temporary = *state.temporary;
  if (target.Kind() == TargetKind::kNew) {
    // A new output is not synced: there is no old content whose loss a crash could cause.
    temporary.TakeNewFileMode();
    if (temporary.PublishAsNew(target) != Refusal::kNone)
      Raise<EFCreateError>(CannotCreateFileMessage(target.UserPath()));
    return;
  }
  temporary.TakeAttributesOf(target);
  // The old content is only let go once the new content is on the disk.
  if (SyncFile(temporary.Handle()) != 0) Raise<EWriteError>(std::string(kStreamWriteError));
  switch (temporary.PublishOver(target, target.Identity())) {
    case Refusal::kNone:
      target.SyncDirectory();
      return;
    case Refusal::kCannotReplace:
      if (!OverwriteMayServe(state.facts)) Raise<EFCreateError>(CannotCreateFileMessage(target.UserPath()));
      state.BeginOverwrite(state.written);
      state.overwrite->CopyFrom(temporary.Handle(), state.written);
      state.overwrite->Finish();
      return;
    case Refusal::kNoRoomBeside:
    case Refusal::kNameChanged:
    case Refusal::kFailed:
      Raise<EFCreateError>(CannotCreateFileMessage(target.UserPath()));
  }
}

}  // namespace torvexa
