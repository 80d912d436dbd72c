// The tests that set the global fs.protected_* sysctls put them back to exactly what they were:
// when they end, when they are killed, and when two of them run at once.
#include "support/protection_sysctls.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/tool_process.hpp"

namespace torvexa::testing {
namespace {

using Values = std::vector<std::string>;

Values CurrentValues() {
  Values values;
  for (const char* name : ProtectionSysctls::kNames) values.push_back(ProtectionSysctls::Read(name));
  return values;
}

// A value every one of the four accepts and none of them holds now, so a change shows.
std::string ValueUnlike(const Values& values) {
  for (const char* candidate : {"0", "1"}) {
    if (std::find(values.begin(), values.end(), candidate) == values.end()) return candidate;
  }
  return values[0] == "0" ? "1" : "0";
}

// A child process that sets the sysctls to `value`, says so with one byte on `ready` and then
// holds them until it is killed.
pid_t HoldInChild(const std::string& value, int ready) {
  const pid_t child = fork();
  if (child == 0) {
    const ProtectionSysctls held(value);
    [[maybe_unused]] const ssize_t said = write(ready, "r", 1);
    for (;;) pause();
  }
  return child;
}

class ProtectionSysctlsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (TestingWindowsBuild()) GTEST_SKIP() << "the sysctls are Linux's";
    if (geteuid() != 0) GTEST_SKIP() << "only root can set the fs.protected_* sysctls";
    // Read while no other test holds them, as every later comparison is.
    before_ = ProtectionSysctls::ReadAtRest();
    for (const std::string& value : before_) {
      if (value.empty()) GTEST_SKIP() << "no fs.protected_* sysctls here";
    }
  }
  Values before_;
};

class ProtectionSysctlsSet : public ProtectionSysctlsTest,
                             public ::testing::WithParamInterface<const char*> {};

TEST_P(ProtectionSysctlsSet, ForTheScopeAndPutBackAfter) {
  {
    const ProtectionSysctls set(GetParam());
    EXPECT_EQ(CurrentValues(), Values(ProtectionSysctls::kNames.size(), GetParam()));
  }
  EXPECT_EQ(ProtectionSysctls::ReadAtRest(), before_);
}

INSTANTIATE_TEST_SUITE_P(Values, ProtectionSysctlsSet, ::testing::Values("0", "1"));

TEST_F(ProtectionSysctlsTest, PutBackWhenTheTestProcessIsKilled) {
  const std::string changed = ValueUnlike(before_);
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t holder = HoldInChild(changed, ready[1]);
  ASSERT_GT(holder, 0);
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  EXPECT_EQ(CurrentValues(), Values(ProtectionSysctls::kNames.size(), changed));
  ASSERT_EQ(kill(holder, SIGKILL), 0);
  ASSERT_EQ(waitpid(holder, nullptr, 0), holder);
  EXPECT_EQ(ProtectionSysctls::ReadAtRest(), before_);
  close(ready[0]);
  close(ready[1]);
}

// The second test waits for the first to put the values back before it reads them: otherwise it
// would take the first one's value for the machine's and leave it behind.
TEST_F(ProtectionSysctlsTest, TwoAtOnceTakeTurns) {
  const std::string changed = ValueUnlike(before_);
  const std::string other = changed == "0" ? "1" : "0";
  int first[2];
  int second[2];
  ASSERT_EQ(pipe(first), 0);
  ASSERT_EQ(pipe(second), 0);
  const pid_t holder = HoldInChild(changed, first[1]);
  ASSERT_GT(holder, 0);
  char byte = 0;
  ASSERT_EQ(read(first[0], &byte, 1), 1);
  const pid_t waiter = HoldInChild(other, second[1]);
  ASSERT_GT(waiter, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(CurrentValues(), Values(ProtectionSysctls::kNames.size(), changed))
      << "the second one did not wait";
  ASSERT_EQ(kill(holder, SIGKILL), 0);
  ASSERT_EQ(waitpid(holder, nullptr, 0), holder);
  ASSERT_EQ(read(second[0], &byte, 1), 1);
  EXPECT_EQ(CurrentValues(), Values(ProtectionSysctls::kNames.size(), other));
  ASSERT_EQ(kill(waiter, SIGKILL), 0);
  ASSERT_EQ(waitpid(waiter, nullptr, 0), waiter);
  EXPECT_EQ(ProtectionSysctls::ReadAtRest(), before_);
  for (const int end : {first[0], first[1], second[0], second[1]}) close(end);
}

}  // namespace
}  // namespace torvexa::testing
