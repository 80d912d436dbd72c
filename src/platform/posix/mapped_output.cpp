// The output is mapped MAP_SHARED and filled by pread straight into the mapping. A page is first
// touched by the kernel's copy inside pread, where a page the file system cannot provide fails
// the read with EFAULT instead of raising SIGBUS. The transform that follows touches pages that
// are already there; should one still fault (written back and then refused, or the file cut
// short by another process of the same user through /proc), the SIGBUS is caught on the
// faulting thread and ends that thread's fill as a write error. A file too large to map whole
// with room to spare (a 32-bit process, a limit on the address space) is mapped in windows,
// each thread mapping and unmapping its own as it goes; a window that cannot be mapped is left
// to the caller to write another way.
#include "platform/mapped_output.hpp"

#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <limits>
#include <utility>

#include "platform/file_io.hpp"
#include "platform/posix/signal_sets.hpp"

namespace torvexa {

namespace {

// The range of the mapping the current thread fills, and where to resume when it faults there.
struct FaultGuard {
  const std::uint8_t* begin;
  const std::uint8_t* end;
  sigjmp_buf resume;
};

thread_local FaultGuard* tGuard = nullptr;

// The caller ignored or blocked SIGBUS: one that another process sends is dropped, as it would
// have been without the program's handler. Set before the handler is installed, and only read
// after; sig_atomic_t, since a std::atomic need not be lock-free (armel has no such atomics).
volatile sig_atomic_t gCallerDeafToBusSignals = 0;

extern "C" void OnBusError(int signalNumber, siginfo_t* info, void* /*context*/) {
  const FaultGuard* guard = tGuard;
  const auto* address = static_cast<const std::uint8_t*>(info->si_addr);
  if (info->si_code > 0 && guard != nullptr && address >= guard->begin && address < guard->end) {
    // Only plain loads and stores of the transform lie between the guard's setting and here.
    siglongjmp(tGuard->resume, 1);  // NOLINT(cert-err52-cpp): no C++ object lives in the frames left
  }
  if (info->si_code <= 0 && gCallerDeafToBusSignals != 0) return;
  // Not a fault of a fill: the signal does what it would have done without the program's handler.
  static_cast<void>(signal(signalNumber, SIG_DFL));
  if (info->si_code <= 0) static_cast<void>(raise(signalNumber));
}

void CatchBusErrors() noexcept {
  static const bool installed = [] {
    gCallerDeafToBusSignals = posix::IsIgnored(SIGBUS) || posix::IsBlockedHere(SIGBUS) ? 1 : 0;
    struct sigaction action {};
    action.sa_sigaction = OnBusError;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    return sigaction(SIGBUS, &action, nullptr) == 0;
  }();
  static_cast<void>(installed);
}

std::uint64_t PageSize() noexcept {
  const long size = sysconf(_SC_PAGESIZE);
  return size > 0 ? static_cast<std::uint64_t>(size) : 4096;
}

// Each page of an output mapping is filled once and let go of: the kernel need not mark it
// recently used as the mapping lets go (MADV_RANDOM), which costs a lock that every thread
// filling the file takes. The advice changes nothing else of a shared file mapping written from
// start to end.
void TouchedOnce(void* bytes, std::size_t length) noexcept {
  static_cast<void>(madvise(bytes, length, MADV_RANDOM));
}

// Gives the range from `begin` to `end`, whose byte `begin` is mapped at `bytes`, its pages,
// writable, in one system call, where the reads into them would otherwise fault each page in on
// its own: a fault costs far more than the kernel's own walk, most of all in a virtual machine.
// A page it cannot provide is left out, for the read into it to meet: the read fails with
// EFAULT, as without it. Before Linux 5.14 it does nothing.
void Populate(std::uint8_t* bytes, std::uint64_t begin, std::uint64_t end) noexcept {
#ifdef MADV_POPULATE_WRITE
  const std::uint64_t first = begin / PageSize() * PageSize();
  static_cast<void>(madvise(bytes - static_cast<std::size_t>(begin - first),
                            static_cast<std::size_t>(end - first), MADV_POPULATE_WRITE));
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

// `bytes` is where the output's byte `begin` is mapped; the range ends at `end`.
[[gnu::noinline]] FillOutcome FillChunks(const FileHandle& input, std::uint8_t* bytes, std::uint64_t begin,
                                         std::uint64_t end, std::size_t chunk,
                                         MappedOutput::Transform transform,
                                         const std::atomic<bool>& stop) noexcept {
  for (std::uint64_t at = begin; at < end;) {
    if (stop.load(std::memory_order_relaxed)) return FillOutcome::kStopped;
    const auto length = static_cast<std::size_t>(std::min<std::uint64_t>(chunk, end - at));
    std::uint8_t* const place = bytes + static_cast<std::size_t>(at - begin);
    int error = 0;
    const std::optional<std::size_t> got = ReadAt(input, {place, length}, at, error);
    if (!got) return error == EFAULT ? FillOutcome::kOutputFault : FillOutcome::kReadFailed;
    if (*got < length) return FillOutcome::kInputShort;
    transform(place, length);
    at += length;
  }
  return FillOutcome::kDone;
}

// FillChunks() with a fault in the mapping between `bytes` and `bytes + (end - begin)` turned
// into kOutputFault.
FillOutcome GuardedFill(const FileHandle& input, std::uint8_t* bytes, std::uint64_t begin, std::uint64_t end,
                        std::size_t chunk, MappedOutput::Transform transform,
                        const std::atomic<bool>& stop) noexcept {
  FaultGuard guard{.begin = bytes, .end = bytes + static_cast<std::size_t>(end - begin), .resume = {}};
  // The signal mask is saved, so that the jump out of the handler unblocks SIGBUS again.
  if (sigsetjmp(guard.resume, 1) != 0) {  // NOLINT(cert-err52-cpp): see OnBusError
    tGuard = nullptr;
    return FillOutcome::kOutputFault;
  }
  tGuard = &guard;
  Populate(bytes, begin, end);
  const FillOutcome outcome = FillChunks(input, bytes, begin, end, chunk, transform, stop);
  tGuard = nullptr;
  return outcome;
}

// Whole mappings up to this share of the address space: a larger one could leave too little
// room for the threads, the buffers and the libraries of a 32-bit process.
constexpr std::uint64_t kLargestWholeMapping = std::numeric_limits<std::size_t>::max() / 8;
// A window at a time, on each thread: small beside a 32-bit address space, large enough that
// mapping it costs little beside filling it.
constexpr std::uint64_t kWindowSize = std::uint64_t{32} << 20;
// No window of a process with 32-bit pointers starts here or past it. qemu-user (7.2, as it runs
// armhf, armel, mipsel and i386 programs on other machines) keeps only 32 bits of such a
// process's mmap2 offset, so that a window from 4 GiB on maps the file's bytes 4 GiB lower and
// the fill writes them there, while a read at that offset, and a window that starts below it
// and runs across it, are right. Nothing tells the program reliably that it runs under qemu.
constexpr std::uint64_t kNoWindowFrom =
    sizeof(void*) < 8 ? std::uint64_t{4} << 30 : std::numeric_limits<std::uint64_t>::max();

// A window of the output mapped for writing, unmapped when it goes.
class Window {
 public:
  // The output's bytes from `begin`, a multiple of the page size, up to `end`.
  Window(int file, std::uint64_t begin, std::uint64_t end) noexcept
      : length_(static_cast<std::size_t>(end - begin)) {
    void* bytes = mmap(nullptr, length_, PROT_READ | PROT_WRITE, MAP_SHARED, file, static_cast<off_t>(begin));
    if (bytes != MAP_FAILED) {
      bytes_ = static_cast<std::uint8_t*>(bytes);
      TouchedOnce(bytes_, length_);
    }
  }
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;
  Window(Window&&) = delete;
  Window& operator=(Window&&) = delete;
  ~Window() {
    if (bytes_ != nullptr) munmap(bytes_, length_);
  }

  [[nodiscard]] std::uint8_t* Bytes() const noexcept { return bytes_; }

 private:
  std::uint8_t* bytes_ = nullptr;
  std::size_t length_;
};

// Fills `begin` to `end` of `file` through windows of at most kWindowSize bytes. A window the
// address space has no room for is tried again at the size of one chunk; where even that finds
// no room, or the window would start at kNoWindowFrom or past it, the rest is left: kUnmapped.
FillOutcome FillThroughWindows(int file, const FileHandle& input, std::uint64_t begin, std::uint64_t end,
                               std::size_t chunk, MappedOutput::Transform transform,
                               const std::atomic<bool>& stop) noexcept {
  const std::uint64_t page = PageSize();
  const std::uint64_t smallest = std::max<std::uint64_t>(page, (chunk + page - 1) / page * page);
  for (std::uint64_t at = begin; at < end;) {
    std::uint64_t size = kWindowSize;
    for (;;) {
      const std::uint64_t windowBegin = at / page * page;
      if (windowBegin >= kNoWindowFrom) return FillOutcome::kUnmapped;
      const std::uint64_t windowEnd = std::min(end, windowBegin + size);
      const Window window(file, windowBegin, windowEnd);
      if (window.Bytes() != nullptr) {
        const FillOutcome outcome =
            GuardedFill(input, window.Bytes() + static_cast<std::size_t>(at - windowBegin), at, windowEnd,
                        chunk, transform, stop);
        if (outcome != FillOutcome::kDone) return outcome;
        at = windowEnd;
        break;
      }
      if (size <= smallest) return FillOutcome::kUnmapped;
      size = smallest;
    }
  }
  return FillOutcome::kDone;
}

}  // namespace

std::optional<MappedOutput> MappedOutput::Map(const FileHandle& file, std::uint64_t length,
                                              int& error) noexcept {
  error = 0;
  if (length == 0) return std::nullopt;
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
  CatchBusErrors();
  if (length <= kLargestWholeMapping) {
    void* bytes =
        mmap(nullptr, static_cast<std::size_t>(length), PROT_READ | PROT_WRITE, MAP_SHARED, file.Get(), 0);
    if (bytes != MAP_FAILED) {
      TouchedOnce(bytes, static_cast<std::size_t>(length));
      return MappedOutput(static_cast<std::uint8_t*>(bytes), length, file.Get());
    }
  }
  return MappedOutput(nullptr, length, file.Get());
}

// A fault in the mapping raises SIGBUS, which the kernel forces through a mask that blocks it,
// killing the process.
bool MappedOutput::FaultsCanBeCaught() noexcept { return !posix::IsBlockedHere(SIGBUS); }

MappedOutput::MappedOutput(MappedOutput&& other) noexcept
    : bytes_(std::exchange(other.bytes_, nullptr)), length_(other.length_), file_(other.file_) {}

MappedOutput::~MappedOutput() {
  // The pages stay the file's, dirty in its page cache: the fsync before an existing output is
  // replaced writes them like pages written with write(), so no msync is needed first.
  if (bytes_ != nullptr) munmap(bytes_, static_cast<std::size_t>(length_));
}

FillOutcome MappedOutput::Fill(const FileHandle& input, std::uint64_t begin, std::uint64_t end,
                               std::size_t chunk, Transform transform,
                               const std::atomic<bool>& stop) const noexcept {
  if (bytes_ == nullptr) return FillThroughWindows(file_, input, begin, end, chunk, transform, stop);
  const FillOutcome outcome =
      GuardedFill(input, bytes_ + static_cast<std::size_t>(begin), begin, end, chunk, transform, stop);
  LetGo(bytes_, length_, begin, end);
  return outcome;
}

}  // namespace torvexa
