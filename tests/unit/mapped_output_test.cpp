// The mapped fill of a new output: the bytes it puts in each range, and how a page that cannot
// be provided ends a fill, as a failure and never as a signal. Whether an output is mapped, and
// on how many threads, is the output policy's (output_mode_test), and the tool's choice on the
// file systems it depends on is run end to end (MappedChoice).
#include "platform/mapped_output.hpp"

#include <fcntl.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/file_io.hpp"
#include "reversal/block_reversal.hpp"
#include "reversal/reverse_bits.hpp"
#include "support/temporary_directory.hpp"
#include "support/unnamed_file.hpp"

namespace torvexa {
namespace {

void ReverseInPlace(std::uint8_t* bytes, std::size_t length) { ReverseBlock(bytes, bytes, length); }

using testing::TemporaryDirectory;
using testing::UnnamedFile;

// A named file with `length` bytes of every value, removed again at once: the input.
FileHandle InputOf(const std::vector<std::uint8_t>& bytes) {
  FileHandle file = UnnamedFile();
  if (file.IsOpen() && WriteAll(file, bytes) != 0) return {};
  return file;
}

std::vector<std::uint8_t> Pattern(std::size_t length) {
  std::vector<std::uint8_t> bytes(length);
  for (std::size_t at = 0; at < length; ++at)
    bytes[at] = static_cast<std::uint8_t>((at * 131 + at / 251) & 0xFF);
  return bytes;
}

std::vector<std::uint8_t> ContentOf(const FileHandle& file, std::size_t length) {
  std::vector<std::uint8_t> bytes(length);
  int error = 0;
  const std::optional<std::size_t> got = ReadAt(file, bytes, 0, error);
  bytes.resize(got.value_or(0));
  return bytes;
}

class MappedOutputTest : public ::testing::Test {
 protected:
  // Maps a new unnamed file of `length` bytes, or skips the test where this system cannot.
  std::optional<MappedOutput> MapNew(std::uint64_t length) {
    output_ = UnnamedFile();
    if (!output_.IsOpen()) return std::nullopt;
    int error = 0;
    std::optional<MappedOutput> mapped = MappedOutput::Map(output_, length, error);
    EXPECT_EQ(error, 0);
    return mapped;
  }

  FileHandle output_;
  std::atomic<bool> stop_{false};
};

#define MAP_OR_SKIP(name, length)                    \
  std::optional<MappedOutput> name = MapNew(length); \
  if (!name) GTEST_SKIP() << "no new unnamed file of that length to map in " << TemporaryDirectory()

TEST_F(MappedOutputTest, ThreadsFillTheirRangesWithTheReversedInput) {
  // Ranges and chunks that end inside pages, so that no boundary is a round number.
  const std::size_t length = (std::size_t{5} << 20) + 12345;
  const std::vector<std::uint8_t> original = Pattern(length);
  const FileHandle input = InputOf(original);
  ASSERT_TRUE(input.IsOpen());
  MAP_OR_SKIP(mapped, length);
  const std::uint64_t bounds[] = {0, 4097, 3 << 20, (3 << 20) + 1, length};
  std::vector<FillOutcome> outcomes(4, FillOutcome::kStopped);
  {
    std::vector<std::jthread> threads;
    for (std::size_t range = 0; range < 4; ++range) {
      threads.emplace_back([&, range] {
        outcomes[range] = mapped->Fill(input, bounds[range], bounds[range + 1], 65537, ReverseInPlace, stop_);
      });
    }
  }
  for (const FillOutcome outcome : outcomes) EXPECT_EQ(outcome, FillOutcome::kDone);
  mapped.reset();

  const std::vector<std::uint8_t> written = ContentOf(output_, length + 1);
  ASSERT_EQ(written.size(), length);
  for (std::size_t at = 0; at < length; ++at) {
    ASSERT_EQ(written[at], ReverseBits(original[at])) << "at byte " << at;
  }
}

TEST_F(MappedOutputTest, InputShorterThanTheRangeIsAShortInput) {
  const FileHandle input = InputOf(Pattern(100000));
  ASSERT_TRUE(input.IsOpen());
  MAP_OR_SKIP(mapped, 200000);
  EXPECT_EQ(mapped->Fill(input, 0, 200000, 65536, ReverseInPlace, stop_), FillOutcome::kInputShort);
}

TEST_F(MappedOutputTest, StopsBeforeItsFirstChunkOnceAnotherThreadFailed) {
  const FileHandle input = InputOf(Pattern(100000));
  ASSERT_TRUE(input.IsOpen());
  MAP_OR_SKIP(mapped, 100000);
  stop_ = true;
  EXPECT_EQ(mapped->Fill(input, 0, 100000, 65536, ReverseInPlace, stop_), FillOutcome::kStopped);
}

// A page past the file's end cannot be provided, just as a page of a full tmpfs cannot: the
// read into it fails with EFAULT instead of raising SIGBUS.
TEST_F(MappedOutputTest, PageThatCannotBeProvidedToTheReadIsAnOutputFault) {
  const FileHandle input = InputOf(Pattern(1 << 20));
  ASSERT_TRUE(input.IsOpen());
  MAP_OR_SKIP(mapped, 1 << 20);
  ASSERT_EQ(TruncateFile(output_, 0), 0);
  EXPECT_EQ(mapped->Fill(input, 0, 1 << 20, 65536, ReverseInPlace, stop_), FillOutcome::kOutputFault);
}

int gCutDuringTransform = -1;

// Cuts the output short under the chunk just read, then transforms it: every touch is a SIGBUS.
void CutThenReverse(std::uint8_t* bytes, std::size_t length) {
  if (ftruncate(gCutDuringTransform, 0) != 0) std::abort();
  ReverseBlock(bytes, bytes, length);
}

sigjmp_buf gProbeResume;
void* gProbeAddress = nullptr;

extern "C" void RecordFaultAddress(int /*signalNumber*/, siginfo_t* info, void* /*context*/) {
  gProbeAddress = info->si_addr;
  siglongjmp(gProbeResume, 1);  // NOLINT(cert-err52-cpp): no C++ object lives in the frames left
}

// In a child: whether a SIGBUS from a store to a cut mapping names an address inside the
// mapping, which is all the fill's handler asks of it. qemu-user's s390x emulation (7.2) gives
// the handler the address with its two 32-bit halves exchanged, far outside; the fill's handler
// then rightly takes the fault for another's. (Its 32-bit ARM and MIPS emulations name the
// page after the one stored to, which is still inside.)
bool BusErrorsNameTheirMapping(const FileHandle& cut) {
  const pid_t child = fork();
  if (child == 0) {
    const auto length = 4 * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    void* mapping = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, cut.Get(), 0);
    if (mapping == MAP_FAILED) std::_Exit(2);
    struct sigaction action {};
    action.sa_sigaction = RecordFaultAddress;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    if (sigaction(SIGBUS, &action, nullptr) != 0) std::_Exit(2);
    auto* const begin = static_cast<volatile std::uint8_t*>(mapping);
    if (sigsetjmp(gProbeResume, 1) == 0) {  // NOLINT(cert-err52-cpp): see RecordFaultAddress
      begin[length / 4 + 5] = 1;
      std::_Exit(2);
    }
    const auto reported = reinterpret_cast<std::uintptr_t>(gProbeAddress);
    const auto first = reinterpret_cast<std::uintptr_t>(begin);
    std::_Exit(reported >= first && reported - first < length ? 0 : 1);
  }
  int status = 0;
  return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST_F(MappedOutputTest, BusErrorInTheTransformIsAnOutputFault) {
  if (const FileHandle cut = UnnamedFile(); cut.IsOpen() && !BusErrorsNameTheirMapping(cut))
    GTEST_SKIP() << "a bus error here names an address outside the mapping that raised it (qemu-user's "
                 << "s390x emulation exchanges its 32-bit halves), so no handler can tell a fill's fault";
  const FileHandle input = InputOf(Pattern(1 << 20));
  ASSERT_TRUE(input.IsOpen());
  MAP_OR_SKIP(mapped, 1 << 20);
  gCutDuringTransform = output_.Get();
  EXPECT_EQ(mapped->Fill(input, 0, 1 << 20, 65536, CutThenReverse, stop_), FillOutcome::kOutputFault);
  // The handler is armed again: a second fault on another thread is caught just the same.
  ASSERT_EQ(TruncateFile(output_, 1 << 20), 0);
  FillOutcome second = FillOutcome::kDone;
  std::jthread([&] { second = mapped->Fill(input, 0, 1 << 20, 65536, CutThenReverse, stop_); }).join();
  EXPECT_EQ(second, FillOutcome::kOutputFault);
  gCutDuringTransform = -1;
}

// Writes to the cut file through a mapping of its own, outside any fill; returns only if no
// signal came.
[[noreturn]] void TouchPastTheEndOfAMapping(const FileHandle& cut) {
  void* page = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, cut.Get(), 0);
  if (page == MAP_FAILED) std::_Exit(2);
  *static_cast<volatile std::uint8_t*>(page) = 1;
  std::_Exit(0);
}

[[noreturn]] void SendBusError() {
  static_cast<void>(raise(SIGBUS));
  std::_Exit(0);
}

// In a child, with the limit set and SIGXFSZ ignored as the tool runs: exit 0 when Map refused
// with EFBIG.
[[noreturn]] void MapPastAFileSizeLimit(const FileHandle& output) {
  static_cast<void>(signal(SIGXFSZ, SIG_IGN));
  struct rlimit limit {};
  limit.rlim_cur = 1 << 20;
  limit.rlim_max = RLIM_INFINITY;
  if (setrlimit(RLIMIT_FSIZE, &limit) != 0) std::_Exit(2);
  int error = 0;
  const std::optional<MappedOutput> mapped = MappedOutput::Map(output, 4 << 20, error);
  std::_Exit(!mapped && error == EFBIG ? 0 : 1);
}

TEST_F(MappedOutputTest, BusErrorOutsideAFillStillEndsTheProcess) {
  MAP_OR_SKIP(mapped, 1 << 20);
  ASSERT_EQ(TruncateFile(output_, 0), 0);
  // A fault of the program's own must not be swallowed: it ends the run as it would have.
  EXPECT_EXIT(TouchPastTheEndOfAMapping(output_), ::testing::KilledBySignal(SIGBUS), "");
  EXPECT_EXIT(SendBusError(), ::testing::KilledBySignal(SIGBUS), "");
}

TEST_F(MappedOutputTest, FileSizeLimitIsAnErrorNotAMapping) {
  const FileHandle output = UnnamedFile();
  ASSERT_TRUE(output.IsOpen());
  EXPECT_EXIT(MapPastAFileSizeLimit(output), ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(ContentOf(output, 10).size(), 0U) << "the refused length was left on the file";
}

}  // namespace
}  // namespace torvexa
