// The output is written to a new file in its own directory, which then replaces it in one move,
// so a failure or an interrupted run leaves the old content whole. Only when no file can be made
// there, or the output is a device, is the output written straight.
#include "platform/output_file.hpp"

#include <windows.h>

#include <optional>

#include "platform/errors.hpp"
#include "platform/temporary_file.hpp"

namespace torvexa {

struct OutputFile::State {
  std::string path;
  bool replacing = false;  // an existing disk file is replaced
  std::optional<TemporaryFile> temporary;
  FileHandle direct;  // written straight when there is no temporary file
  bool directIsDisk = false;
  bool overwritesInput = false;
  bool truncated = false;

  [[nodiscard]] HANDLE Native() noexcept {
    return reinterpret_cast<HANDLE>(temporary ? temporary->Handle().Get() : direct.Get());
  }
};

namespace {

FileHandle OpenExisting(const std::string& path, DWORD access, DWORD sharing) {
  return FileHandle(reinterpret_cast<FileHandle::Native>(CreateFileA(
      path.c_str(), access, sharing, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr)));
}

bool IsSameFile(const FileHandle& a, const FileHandle& b) noexcept {
  BY_HANDLE_FILE_INFORMATION first{};
  BY_HANDLE_FILE_INFORMATION second{};
  return GetFileInformationByHandle(reinterpret_cast<HANDLE>(a.Get()), &first) != 0 &&
         GetFileInformationByHandle(reinterpret_cast<HANDLE>(b.Get()), &second) != 0 &&
         first.dwVolumeSerialNumber == second.dwVolumeSerialNumber &&
         first.nFileIndexHigh == second.nFileIndexHigh && first.nFileIndexLow == second.nFileIndexLow;
}

}  // namespace

OutputFile::OutputFile(std::unique_ptr<State> state) noexcept : state_(std::move(state)) {}
OutputFile::OutputFile(OutputFile&&) noexcept = default;
OutputFile::~OutputFile() = default;

OutputFile OutputFile::Open(const std::string& path, const InputFile& input) {
  auto state = std::make_unique<State>();
  state->path = path;

  const DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    if ((attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) != 0) {
      Raise<EFCreateError>(CannotCreateFileMessage(path));
    }
    // Opened for its attributes only, which any other holder allows.
    const FileHandle existing =
        OpenExisting(path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
    if (existing.IsOpen() && GetFileType(reinterpret_cast<HANDLE>(existing.Get())) != FILE_TYPE_DISK) {
      // Devices such as NUL are written straight: nothing is ever moved over them.
      state->direct = OpenExisting(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE);
      if (!state->direct.IsOpen()) Raise<EFCreateError>(CannotCreateFileMessage(path));
      return OutputFile(std::move(state));
    }
    if (!existing.IsOpen() || !IsSameFile(existing, input.Handle())) {
      // Fails when another process holds the file open: it could not be replaced at the end.
      const FileHandle exclusive = OpenExisting(path, GENERIC_WRITE, 0);
      if (!exclusive.IsOpen()) Raise<EFCreateError>(CannotCreateFileMessage(path));
    }
    state->replacing = true;
  }

  if (auto temporary = TemporaryFile::CreateBeside(path)) {
    state->temporary.emplace(std::move(*temporary));
    return OutputFile(std::move(state));
  }

  // No file can be made beside the output, but the output itself may be writable.
  state->direct = FileHandle(reinterpret_cast<FileHandle::Native>(
      CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr)));
  if (!state->direct.IsOpen()) Raise<EFCreateError>(CannotCreateFileMessage(path));
  state->directIsDisk = true;
  state->overwritesInput = IsSameFile(state->direct, input.Handle());
  return OutputFile(std::move(state));
}

bool OutputFile::OverwritesInput() const noexcept { return state_->overwritesInput; }

void OutputFile::Write(std::span<const std::uint8_t> bytes) {
  State& state = *state_;
  if (state.directIsDisk && !state.truncated) {
    if (SetEndOfFile(state.Native()) == 0) Raise<EWriteError>(std::string(kStreamWriteError));
    state.truncated = true;
  }
  while (!bytes.empty()) {
    const auto request = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), std::size_t{1} << 30));
    DWORD written = 0;
    if (WriteFile(state.Native(), bytes.data(), request, &written, nullptr) == 0 || written == 0) {
      Raise<EWriteError>(std::string(kStreamWriteError));
    }
    bytes = bytes.subspan(written);
  }
}

void OutputFile::Commit() {
  State& state = *state_;
  if (!state.temporary) {
    if (state.directIsDisk && !state.truncated) Write({});
    if (state.direct.Close() != 0) Raise<EWriteError>(std::string(kStreamWriteError));
    return;
  }
  FileHandle& handle = state.temporary->Handle();
  // The old content is only let go once the new content is on the disk.
  if (state.replacing && FlushFileBuffers(reinterpret_cast<HANDLE>(handle.Get())) == 0) {
    Raise<EWriteError>(std::string(kStreamWriteError));
  }
  if (handle.Close() != 0) Raise<EWriteError>(std::string(kStreamWriteError));
  if (state.temporary->MoveOver(state.path) != 0) Raise<EFCreateError>(CannotCreateFileMessage(state.path));
  state.temporary.reset();
}

}  // namespace torvexa
