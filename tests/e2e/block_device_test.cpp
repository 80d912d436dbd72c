// A block device as the output, where an image goes onto an SD card or a USB stick: the run ends
// only once the data is on the device, and a write the device could not take is a write error,
// however the device was named. The device is a loop device whose backing file lies on a small
// tmpfs: one without room for the data stands for a card that fails its writes.
#include <fcntl.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/console_text.hpp"
#include "support/mount_namespace.hpp"
#include "support/reference.hpp"
#include "support/scratch_directory.hpp"
#include "support/tool_process.hpp"

namespace torvexa::testing {
namespace {

constexpr std::size_t kDeviceLength = std::size_t{8} << 20;
constexpr std::size_t kDataLength = std::size_t{4} << 20;

// A loop device over a file, held open by the test. It clears itself at the last close
// (LO_FLAGS_AUTOCLEAR), so the kernel takes it back however the test ends, killed included;
// and while the test holds it, the tool's close is never the last one, which would write the
// cache back on its own and hide whether the tool synced.
class LoopDevice {
 public:
  // Attached to `backing`; Path() empty, with `reason` set, where none can be attached.
  LoopDevice(const std::string& backing, std::string& reason) {
    const int file = open(backing.c_str(), O_RDWR | O_CLOEXEC);
    const int control = open("/dev/loop-control", O_RDWR | O_CLOEXEC);
    if (file < 0 || control < 0) {
      reason = std::string("no loop device can be attached here: ") + std::strerror(errno);
    }
    // Another process may take the free device between the question and the attaching.
    for (int attempt = 0; file >= 0 && control >= 0 && attempt < 10 && device_ < 0; ++attempt) {
      const int number = ioctl(control, LOOP_CTL_GET_FREE);
      if (number < 0) break;
      const std::string path = "/dev/loop" + std::to_string(number);
      const int device = open(path.c_str(), O_RDWR | O_CLOEXEC);
      if (device < 0) break;
      loop_config config{};
      config.fd = static_cast<std::uint32_t>(file);
      config.info.lo_flags = LO_FLAGS_AUTOCLEAR;
      if (ioctl(device, LOOP_CONFIGURE, &config) == 0) {
        device_ = device;
        path_ = path;
      } else {
        close(device);
      }
    }
    if (device_ < 0 && reason.empty())
      reason = std::string("no loop device can be attached here: ") + std::strerror(errno);
    if (control >= 0) close(control);
    if (file >= 0) close(file);
  }
  ~LoopDevice() {
    if (device_ >= 0) close(device_);
  }
  LoopDevice(const LoopDevice&) = delete;
  LoopDevice& operator=(const LoopDevice&) = delete;

  [[nodiscard]] const std::string& Path() const { return path_; }

  // The device's first `length` bytes, as a reader of the device sees them.
  [[nodiscard]] std::string Read(std::size_t length) const {
    std::string bytes(length, '\0');
    const ssize_t got = pread(device_, bytes.data(), length, 0);
    bytes.resize(got < 0 ? 0 : static_cast<std::size_t>(got));
    return bytes;
  }

 private:
  int device_ = -1;
  std::string path_;
};

// How the tool is given the device.
enum class Named {
  kByItsName,         // torvexa in.bin /dev/loopN
  kAsStandardOutput,  // torvexa in.bin /dev/stdout >/dev/loopN
  kByDescriptor,      // torvexa in.bin /dev/fd/5 5>/dev/loopN
};

struct BlockDeviceCase {
  const char* name;
  Named named;
  bool storeFull;  // the backing file's tmpfs has no room for the data
};

void PrintTo(const BlockDeviceCase& c, std::ostream* out) { *out << c.name; }

class BlockDeviceOutput : public ::testing::TestWithParam<BlockDeviceCase> {};

TEST_P(BlockDeviceOutput, IsOnTheDeviceWhenTheRunEnds) {
  const BlockDeviceCase& c = GetParam();
  if (TestingWindowsBuild())
    GTEST_SKIP() << "a loop device is a Linux block device; Wine cannot make a disk device of one";
  if (geteuid() != 0) GTEST_SKIP() << "only root can mount a tmpfs and attach a loop device";
  const ScratchDirectory scratch;
  const std::string data = SampleBytes(kDataLength, 23);
  scratch.Write("in.bin", data);
  const SmallTmpfs store(scratch, "store", c.storeFull ? "size=1m" : "size=16m");
  if (!store.Mounted()) GTEST_SKIP() << "no tmpfs can be mounted here: " << std::strerror(errno);
  const std::string backing = store.Path() + "/backing.img";
  {
    const int file = open(backing.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(file, 0) << std::strerror(errno);
    ASSERT_EQ(ftruncate(file, static_cast<off_t>(kDeviceLength)), 0) << std::strerror(errno);
    close(file);
  }
  std::string reason;
  const LoopDevice device(backing, reason);
  if (device.Path().empty()) GTEST_SKIP() << reason;

  ToolOptions options{.workingDirectory = scratch.Path(), .separateErrors = true};
  int given = -1;
  switch (c.named) {
    case Named::kByItsName:
      options.arguments = {"in.bin", device.Path()};
      break;
    case Named::kAsStandardOutput:
      options.arguments = {"in.bin", "/dev/stdout"};
      given = open(device.Path().c_str(), O_WRONLY | O_CLOEXEC);
      options.standardOutput = StandardOutput::kGiven;
      options.givenOutput = given;
      break;
    case Named::kByDescriptor:
      options.arguments = {"in.bin", "/dev/fd/5"};
      given = open(device.Path().c_str(), O_WRONLY | O_CLOEXEC);
      options.descriptors = {{5, given}};
      break;
  }
  if (c.named != Named::kByItsName) {
    ASSERT_GE(given, 0) << std::strerror(errno);
  }
  const ToolResult result = RunTool(options);
  if (given >= 0) close(given);
  // With the device as standard output, the console text goes to standard error instead.
  const bool consoleOnErrors = c.named == Named::kAsStandardOutput;
  const std::string& console = consoleOnErrors ? result.errors : result.console;
  EXPECT_EQ(consoleOnErrors ? result.console : result.errors, "");

  if (c.storeFull) {
    EXPECT_EQ(result.exitStatus, 1);
    const std::optional<Report> report = FindReport(console, ToolModuleName());
    ASSERT_TRUE(report) << "no error report in: " << console;
    EXPECT_EQ(report->before, kGreeting);
    EXPECT_EQ(report->className, "EWriteError");
    EXPECT_EQ(report->message, "Stream write error.");
    return;
  }
  EXPECT_EQ(result.exitStatus, 0) << console;
  EXPECT_EQ(console, kGreeting);
  const std::string reversed = ReferenceReverse(data);
  EXPECT_TRUE(device.Read(kDataLength) == reversed) << "the device holds other bytes";
  // The store holds what the device wrote back from its cache: the run ended after that.
  const std::optional<std::string> stored = scratch.Read("store/backing.img");
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->size(), kDeviceLength);
  EXPECT_TRUE(stored->substr(0, kDataLength) == reversed) << "the data is not in the device's store";
  EXPECT_EQ(stored->find_first_not_of('\0', kDataLength), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Devices, BlockDeviceOutput,
    ::testing::Values(BlockDeviceCase{"FullStoreByItsName", Named::kByItsName, true},
                      BlockDeviceCase{"FullStoreAsStandardOutput", Named::kAsStandardOutput, true},
                      BlockDeviceCase{"FullStoreByDescriptor", Named::kByDescriptor, true},
                      BlockDeviceCase{"RoomByItsName", Named::kByItsName, false},
                      BlockDeviceCase{"RoomAsStandardOutput", Named::kAsStandardOutput, false}),
    [](const auto& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace torvexa::testing
