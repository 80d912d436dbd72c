// The write recorder, mounted for real: a write it did not record, or recorded after a flush
// that followed it, would hide from the power-cut check the very states it looks for.
#include <fcntl.h>
#include <linux/falloc.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "crash/write_log.hpp"
#include "support/scratch_directory.hpp"

namespace torvexa::crash {
namespace {

using testing::ScratchDirectory;

// The recorder serving `image` at `point`, unmounted and waited for at the end.
class MountedRecorder {
 public:
  MountedRecorder(const std::string& program, const std::string& image, const std::string& log,
                  const std::string& point)
      : point_(point), pid_(fork()) {
    if (pid_ == 0) {
      execl(program.c_str(), program.c_str(), image.c_str(), log.c_str(), point.c_str(), nullptr);
      _exit(127);
    }
    struct stat status {};
    for (int attempt = 0; attempt < 100 && stat((point + "/disk").c_str(), &status) != 0; ++attempt) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  MountedRecorder(const MountedRecorder&) = delete;
  MountedRecorder& operator=(const MountedRecorder&) = delete;
  ~MountedRecorder() { Unmount(); }

  // The recorder's exit status once unmounted.
  int Unmount() {
    if (pid_ <= 0) return exitStatus_;
    for (int attempt = 0; attempt < 50 && !UnmountOnce(); ++attempt) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return exitStatus_;
  }

 private:
  // One try: the mount is busy for a moment after its files are closed.
  [[nodiscard]] bool UnmountOnce() const {
    const pid_t child = fork();
    if (child == 0) {
      execlp("fusermount3", "fusermount3", "-u", point_.c_str(), nullptr);
      _exit(127);
    }
    int status = 0;
    return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

  std::string point_;
  pid_t pid_ = -1;
  int exitStatus_ = -1;
};

struct FreeDeleter {
  void operator()(void* memory) const { std::free(memory); }  // NOLINT(cppcoreguidelines-no-malloc)
};

// A block-aligned buffer filled with `fill`, as O_DIRECT wants it.
std::unique_ptr<char, FreeDeleter> AlignedBlock(std::size_t length, char fill) {
  void* memory = nullptr;
  if (posix_memalign(&memory, 4096, length) != 0) throw std::bad_alloc();
  std::unique_ptr<char, FreeDeleter> block(static_cast<char*>(memory));
  std::fill_n(block.get(), length, fill);
  return block;
}

std::size_t LogSize(const std::string& path) {
  struct stat status {};
  return stat(path.c_str(), &status) == 0 ? static_cast<std::size_t>(status.st_size) : 0;
}

class WriteRecorder : public ::testing::Test {
 protected:
  void SetUp() override {
#ifndef TORVEXA_WRITE_RECORDER
    GTEST_SKIP() << "no write recorder in this build: libfuse3-dev was missing when it was configured";
#else
    if (access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "no /dev/fuse to mount the recorder with";
    if (geteuid() != 0) GTEST_SKIP() << "mounting the recorder needs root";
    program_ = TORVEXA_WRITE_RECORDER;
#endif
    scratch_.Write("image", std::string(1 << 20, '\0'));
    scratch_.MakeDirectory("point");
  }

  ScratchDirectory scratch_;
  std::string program_;
};

TEST_F(WriteRecorder, RecordsWritesFlushesZerosAndMarkersInTheOrderServed) {
  const std::string log = scratch_ / "log";
  MountedRecorder recorder(program_, scratch_ / "image", log, scratch_ / "point");
  {
    const int disk = open((scratch_ / "point/disk").c_str(), O_RDWR | O_DIRECT | O_CLOEXEC);
    const int marker = open((scratch_ / "point/marker").c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(disk, 0) << "the recorder serves no disk";
    ASSERT_GE(marker, 0);
    const auto first = AlignedBlock(8192, 'a');
    const auto second = AlignedBlock(4096, 'b');
    EXPECT_EQ(pwrite(disk, first.get(), 8192, 0), 8192);
    EXPECT_EQ(fsync(disk), 0);
    EXPECT_EQ(pwrite(disk, second.get(), 4096, 65536), 4096);
    EXPECT_EQ(write(marker, "end", 3), 3);
    EXPECT_EQ(fallocate(disk, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, 4096, 4096), 0);
    EXPECT_EQ(fdatasync(disk), 0);
    close(marker);
    close(disk);
  }
  ASSERT_EQ(recorder.Unmount(), 0);

  const std::vector<Record> records = ReadWriteLog(log);
  struct Expected {
    RecordKind kind;
    std::uint64_t offset;
    std::uint64_t length;
    std::string payload;
  };
  const std::vector<Expected> expected = {
      {RecordKind::kWrite, 0, 8192, std::string(8192, 'a')},
      {RecordKind::kBarrier, 0, 0, ""},
      {RecordKind::kWrite, 65536, 4096, std::string(4096, 'b')},
      {RecordKind::kMarker, 0, 3, "end"},
      {RecordKind::kZero, 4096, 4096, ""},
      {RecordKind::kBarrier, 0, 0, ""},
  };
  ASSERT_EQ(records.size(), expected.size());
  for (std::size_t at = 0; at < expected.size(); ++at) {
    EXPECT_EQ(records[at].kind, expected[at].kind) << at;
    EXPECT_EQ(records[at].offset, expected[at].offset) << at;
    EXPECT_EQ(records[at].length, expected[at].length) << at;
    EXPECT_EQ(records[at].payload, expected[at].payload) << at;
  }
  // The image holds what was written, so that the file system reads back its own writes.
  std::string image(1 << 20, '\0');
  image.replace(0, 8192, std::string(8192, 'a'));
  image.replace(4096, 4096, std::string(4096, '\0'));
  image.replace(65536, 4096, std::string(4096, 'b'));
  EXPECT_EQ(scratch_.Read("image"), image);
}

TEST_F(WriteRecorder, AWriteWithoutDirectIoReachesTheRecordBeforeAnyFlush) {
  // Were the writes held in a cache on the way (FUSE's writeback cache, say), a flush would be
  // the first the recorder saw of them, and every state between two flushes would be missing.
  const std::string log = scratch_ / "log";
  MountedRecorder recorder(program_, scratch_ / "image", log, scratch_ / "point");
  const int disk = open((scratch_ / "point/disk").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(disk, 0) << "the recorder serves no disk";
  const std::string bytes(4096, 'c');
  EXPECT_EQ(pwrite(disk, bytes.data(), bytes.size(), 12288), 4096);
  EXPECT_EQ(LogSize(log), sizeof(RecordHeader) + bytes.size());
  close(disk);
  ASSERT_EQ(recorder.Unmount(), 0);
  const std::vector<Record> records = ReadWriteLog(log);
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records.front().kind, RecordKind::kWrite);
  EXPECT_EQ(records.front().payload, bytes);
}

}  // namespace
}  // namespace torvexa::crash
