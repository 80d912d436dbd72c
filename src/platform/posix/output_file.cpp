// The output is written to a temporary file in its own directory, which is then renamed over
// it, so a failure or a kill at any point leaves the old content whole. Only when that is not
// possible (no temporary file can be made there, or the output is a device or a pipe) is the
// output written straight.
#include "platform/output_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "platform/errors.hpp"
#include "platform/temporary_file.hpp"

namespace torvexa {

struct OutputFile::State {
  std::string userPath;                 // named in messages
  std::string targetPath;               // the file replaced: symbolic links followed
  std::optional<struct stat> existing;  // the regular file being replaced, if any
  std::optional<TemporaryFile> temporary;
  FileHandle direct;  // written straight when there is no temporary file
  bool directIsRegular = false;
  bool overwritesInput = false;
  bool truncated = false;

  [[nodiscard]] int Descriptor() noexcept { return temporary ? temporary->Handle().Get() : direct.Get(); }
};

namespace {

// Follows symbolic links in the last component, so that a link stays a link and the file it
// leads to is the one replaced. A dangling link leads to the file it would create.
std::string FollowLinks(std::string path) {
  constexpr int kMostLinks = 40;
  for (int hop = 0; hop < kMostLinks; ++hop) {
    struct stat status {};
    if (lstat(path.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) return path;
    std::string target(static_cast<std::size_t>(status.st_size) + 1, '\0');
    const ssize_t length = readlink(path.c_str(), target.data(), target.size());
    if (length < 0 || static_cast<std::size_t>(length) >= target.size()) return path;
    target.resize(static_cast<std::size_t>(length));
    const std::size_t slash = path.rfind('/');
    if (target.front() != '/' && slash != std::string::npos) target.insert(0, path, 0, slash + 1);
    path = std::move(target);
  }
  return path;
}

mode_t ProcessUmask() noexcept {
  const mode_t mask = umask(0);
  umask(mask);
  return mask;
}

bool MayWrite(const std::string& path, const struct stat& status) noexcept {
  // A file without any write bit stays protected even from root.
  return (status.st_mode & 0222) != 0 && faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0;
}

bool IsSameFile(int descriptor, const InputFile& input) noexcept {
  struct stat output {};
  struct stat source {};
  return fstat(descriptor, &output) == 0 && fstat(input.Handle().Get(), &source) == 0 &&
         output.st_dev == source.st_dev && output.st_ino == source.st_ino;
}

void SyncDirectoryOf(const std::string& path) noexcept {
  const std::size_t slash = path.rfind('/');
  const std::string directory = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  const FileHandle handle(open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // The rename has happened either way; a file system that cannot sync a directory is no error.
  if (handle.IsOpen()) static_cast<void>(fsync(handle.Get()));
}

}  // namespace

OutputFile::OutputFile(std::unique_ptr<State> state) noexcept : state_(std::move(state)) {}
OutputFile::OutputFile(OutputFile&&) noexcept = default;
OutputFile::~OutputFile() = default;

OutputFile OutputFile::Open(const std::string& path, const InputFile& input) {
  auto state = std::make_unique<State>();
  state->userPath = path;
  state->targetPath = FollowLinks(path);
  const std::string& target = state->targetPath;

  struct stat status {};
  if (stat(target.c_str(), &status) == 0) {
    if (S_ISDIR(status.st_mode)) Raise<EFCreateError>(CannotCreateFileMessage(path));
    if (!S_ISREG(status.st_mode)) {
      // Devices and pipes are written straight: nothing is ever renamed over them.
      state->direct = FileHandle(open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY));
      if (!state->direct.IsOpen()) Raise<EFCreateError>(CannotCreateFileMessage(path));
      return OutputFile(std::move(state));
    }
    if (!MayWrite(target, status)) Raise<EFCreateError>(CannotCreateFileMessage(path));
    state->existing = status;
  }

  if (auto temporary = TemporaryFile::CreateBeside(target)) {
    state->temporary.emplace(std::move(*temporary));
    return OutputFile(std::move(state));
  }

  // No room for a temporary file beside the output (an unwritable directory, say), but the
  // output itself may be writable: write it in place, truncating only at the first write.
  state->direct = FileHandle(open(target.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666));
  if (!state->direct.IsOpen()) Raise<EFCreateError>(CannotCreateFileMessage(path));
  state->directIsRegular = true;
  state->overwritesInput = IsSameFile(state->direct.Get(), input);
  return OutputFile(std::move(state));
}

bool OutputFile::OverwritesInput() const noexcept { return state_->overwritesInput; }

void OutputFile::Write(std::span<const std::uint8_t> bytes) {
  State& state = *state_;
  if (state.directIsRegular && !state.truncated) {
    if (ftruncate(state.direct.Get(), 0) != 0) Raise<EWriteError>(std::string(kStreamWriteError));
    state.truncated = true;
  }
  const int descriptor = state.Descriptor();
  while (!bytes.empty()) {
    const ssize_t written = write(descriptor, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) Raise<EWriteError>(std::string(kStreamWriteError));
    bytes = bytes.subspan(static_cast<std::size_t>(written));
  }
}

void OutputFile::Commit() {
  State& state = *state_;
  if (!state.temporary) {
    if (state.directIsRegular && !state.truncated) Write({});
    if (state.direct.Close() != 0) Raise<EWriteError>(std::string(kStreamWriteError));
    return;
  }
  FileHandle& handle = state.temporary->Handle();
  if (state.existing) {
    // Owner first: a change of owner may clear set-id bits that the mode then restores.
    static_cast<void>(fchown(handle.Get(), state.existing->st_uid, state.existing->st_gid));
    static_cast<void>(fchmod(handle.Get(), state.existing->st_mode & 07777));
    // The old content is only let go once the new content is on the disk.
    if (fsync(handle.Get()) != 0) Raise<EWriteError>(std::string(kStreamWriteError));
  } else {
    static_cast<void>(fchmod(handle.Get(), 0666 & ~ProcessUmask()));
  }
  if (handle.Close() != 0) Raise<EWriteError>(std::string(kStreamWriteError));
  if (state.temporary->MoveOver(state.targetPath) != 0) {
    Raise<EFCreateError>(CannotCreateFileMessage(state.userPath));
  }
  state.temporary.reset();
  SyncDirectoryOf(state.targetPath);
}

}  // namespace torvexa
