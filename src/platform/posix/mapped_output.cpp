// The output is mapped MAP_SHARED and filled by pread straight into the mapping. A page is first
// touched by the kernel's copy inside pread, where a page the file system cannot provide fails
// the read with EFAULT instead of raising SIGBUS. The transform that follows touches pages that
// are already there; should one still fault (written back and then refused, or the file cut
// short by another process of the same user through /proc), the SIGBUS is caught on the
// faulting thread and ends that thread's fill as a write error.
#include "platform/mapped_output.hpp"

#include <linux/magic.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <utility>

#include "platform/file_io.hpp"

namespace torvexa {

namespace {

unsigned long FileSystemOf(const FileHandle& file) noexcept {
  struct statfs system {};
  if (fstatfs(file.Get(), &system) != 0) return 0;
  return static_cast<unsigned long>(system.f_type);
}

// The file systems whose mapped pages were measured: on others (NFS, FUSE, overlays) a fault may
// cost a round trip or mean something else, and streaming stays.
bool MappingServes(const FileHandle& file) noexcept {
  switch (FileSystemOf(file)) {
    case TMPFS_MAGIC:
    case EXT4_SUPER_MAGIC:
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
      return true;
    default:
      return false;
  }
}

// The range of the mapping the current thread fills, and where to resume when it faults there.
struct FaultGuard {
  const std::uint8_t* begin;
  const std::uint8_t* end;
  sigjmp_buf resume;
};

thread_local FaultGuard* tGuard = nullptr;

extern "C" void OnBusError(int signalNumber, siginfo_t* info, void* /*context*/) {
  const FaultGuard* guard = tGuard;
  const auto* address = static_cast<const std::uint8_t*>(info->si_addr);
  if (info->si_code > 0 && guard != nullptr && address >= guard->begin && address < guard->end) {
    // Only plain loads and stores of the transform lie between the guard's setting and here.
    siglongjmp(tGuard->resume, 1);  // NOLINT(cert-err52-cpp): no C++ object lives in the frames left
  }
  // Not a fault of a fill: the signal does what it would have done without the program's handler.
  static_cast<void>(signal(signalNumber, SIG_DFL));
  if (info->si_code <= 0) static_cast<void>(raise(signalNumber));
}

void CatchBusErrors() noexcept {
  static const bool installed = [] {
    struct sigaction action {};
    action.sa_sigaction = OnBusError;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    return sigaction(SIGBUS, &action, nullptr) == 0;
  }();
  static_cast<void>(installed);
}

std::uint64_t PageSize() noexcept {
  static const auto size = static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
  return size;
}

// Gives the range from `begin` to `end` of the mapping at `bytes` its pages, writable, in one
// system call, where the reads into them would otherwise fault each page in on its own: a
// fault costs far more than the kernel's own walk, most of all in a virtual machine. A page it
// cannot provide is left out, for the read into it to meet: the read fails with EFAULT, as
// without it. Before Linux 5.14 it does nothing.
void Populate(std::uint8_t* bytes, std::uint64_t begin, std::uint64_t end) noexcept {
#ifdef MADV_POPULATE_WRITE
  const std::uint64_t first = begin / PageSize() * PageSize();
  static_cast<void>(madvise(bytes + first, static_cast<std::size_t>(end - first), MADV_POPULATE_WRITE));
#else
  static_cast<void>(bytes);
  static_cast<void>(begin);
  static_cast<void>(end);
#endif
}

// Drops the process's page-table entries for the whole pages of a filled range of the shared
// file mapping at `bytes` of `length` bytes: a page it shares with a range another thread may
// still be filling stays. The dirty pages stay in the file's page cache, to be written back and
// synced like written ones: only the mapping lets go of them. Done by each thread for its own
// ranges, this spares the unmap at the end the work of dropping them all on one thread, and
// keeps the resident set to the ranges being filled. A refusal leaves the pages mapped until
// the unmap, which is no fault.
void LetGo(std::uint8_t* bytes, std::uint64_t length, std::uint64_t begin, std::uint64_t end) noexcept {
  const std::uint64_t pageSize = PageSize();
  const std::uint64_t first = (begin + pageSize - 1) / pageSize * pageSize;
  // The last page of the file is the range's own when the range reaches the end.
  const std::uint64_t last = end == length ? end : end / pageSize * pageSize;
  if (first < last)
    static_cast<void>(madvise(bytes + first, static_cast<std::size_t>(last - first), MADV_DONTNEED));
}

[[gnu::noinline]] FillOutcome FillChunks(const FileHandle& input, std::uint8_t* bytes, std::uint64_t begin,
                                         std::uint64_t end, std::size_t chunk,
                                         MappedOutput::Transform transform,
                                         const std::atomic<bool>& stop) noexcept {
  for (std::uint64_t at = begin; at < end;) {
    if (stop.load(std::memory_order_relaxed)) return FillOutcome::kStopped;
    const auto length = static_cast<std::size_t>(std::min<std::uint64_t>(chunk, end - at));
    int error = 0;
    const std::optional<std::size_t> got = ReadAt(input, {bytes + at, length}, at, error);
    if (!got) return error == EFAULT ? FillOutcome::kOutputFault : FillOutcome::kReadFailed;
    if (*got < length) return FillOutcome::kInputShort;
    transform(bytes + at, length);
    at += length;
  }
  return FillOutcome::kDone;
}

}  // namespace

std::optional<MappedOutput> MappedOutput::Map(const FileHandle& file, std::uint64_t length,
                                              int& error) noexcept {
  error = 0;
  if (length == 0 || length > std::numeric_limits<std::size_t>::max() || !MappingServes(file))
    return std::nullopt;
  // Cutting a mapped file short would make every touch of the pages past its end a SIGBUS. Nobody
  // can cut this one: it has no name, and its descriptor is this process's alone (close-on-exec),
  // so only the same user or root could reach it, through /proc; and even then the fault
  // guard turns the touch into a write error.
  if (const int failed = TruncateFile(file, length); failed != 0) {
    if (failed == EFBIG) {
      error = failed;
    } else {
      static_cast<void>(TruncateFile(file, 0));
    }
    return std::nullopt;
  }
  void* bytes =
      mmap(nullptr, static_cast<std::size_t>(length), PROT_READ | PROT_WRITE, MAP_SHARED, file.Get(), 0);
  if (bytes == MAP_FAILED) {
    static_cast<void>(TruncateFile(file, 0));
    return std::nullopt;
  }
  CatchBusErrors();
  return MappedOutput(static_cast<std::uint8_t*>(bytes), length);
}

bool MappedOutput::Pays(const FileHandle& file) noexcept { return FileSystemOf(file) == TMPFS_MAGIC; }

MappedOutput::MappedOutput(MappedOutput&& other) noexcept
    : bytes_(std::exchange(other.bytes_, nullptr)), length_(other.length_) {}

MappedOutput::~MappedOutput() {
  // The pages stay the file's, dirty in its page cache: the fsync before an existing output is
  // replaced writes them like pages written with write(), so no msync is needed first.
  if (bytes_ != nullptr) munmap(bytes_, static_cast<std::size_t>(length_));
}

FillOutcome MappedOutput::Fill(const FileHandle& input, std::uint64_t begin, std::uint64_t end,
                               std::size_t chunk, Transform transform,
                               const std::atomic<bool>& stop) const noexcept {
  FaultGuard guard{.begin = bytes_ + begin, .end = bytes_ + end, .resume = {}};
  // The signal mask is saved, so that the jump out of the handler unblocks SIGBUS again.
  if (sigsetjmp(guard.resume, 1) != 0) {  // NOLINT(cert-err52-cpp): see OnBusError
    tGuard = nullptr;
    return FillOutcome::kOutputFault;
  }
  tGuard = &guard;
  Populate(bytes_, begin, end);
  const FillOutcome outcome = FillChunks(input, bytes_, begin, end, chunk, transform, stop);
  tGuard = nullptr;
  LetGo(bytes_, length_, begin, end);
  return outcome;
}

}  // namespace torvexa
