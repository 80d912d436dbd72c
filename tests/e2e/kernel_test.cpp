// The whole tool with each block kernel this processor runs: torvexa_forced_kernel, the tool's
// own entry point and driver with the kernel TORVEXA_KERNEL names, on real files of lengths
// around the vector widths and the stream's blocks.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/cpu_features.hpp"
#include "reversal/block_reversal.hpp"
#include "support/console_text.hpp"
#include "support/reference.hpp"
#include "support/scratch_directory.hpp"
#include "support/tool_process.hpp"

namespace torvexa::testing {
namespace {

// Relative name: the shell's redirection and scratch.Read both resolve it in the scratch
// directory, the run's working directory. Each redirection truncates the file, so a second run in
// the same directory sees only its own line.
constexpr const char* kStandardErrorFile = "kernel.log";

struct ForcedRun {
  ToolResult result;
  std::string standardError;
};

// Runs torvexa_forced_kernel in `scratch` with TORVEXA_KERNEL set to `kernel`, or unset when it
// is null, and keeps what it says on standard error.
ForcedRun RunWithKernel(const ScratchDirectory& scratch, const char* kernel,
                        std::vector<std::string> arguments) {
  // With sh -c, the word after the script becomes $0, here the binary, and the tool's arguments
  // become "$@", so names reach it unsplit and an empty one survives. exec puts the tool in the
  // shell's place, so the exit status is the tool's own.
  const std::string script = std::string("exec \"$0\" \"$@\" 2>") + kStandardErrorFile;
  ToolOptions options{.arguments = std::move(arguments), .workingDirectory = scratch.Path()};
  if (kernel != nullptr) {
    options.command = {"/bin/sh", "-c", script, TORVEXA_FORCED_KERNEL_BINARY};
    options.environment = {std::string("TORVEXA_KERNEL=") + kernel};
  } else {
    // env -u drops a TORVEXA_KERNEL inherited from whoever started the tests; merely not setting
    // it would let that value through. An empty string is not null and takes the branch above,
    // which sets the variable to nothing.
    options.command = {"env", "-u", "TORVEXA_KERNEL", "/bin/sh", "-c", script, TORVEXA_FORCED_KERNEL_BINARY};
  }
  ForcedRun run{RunTool(options), {}};
  // A missing log becomes text that matches no expected line, so the caller's comparison fails
  // with a readable message.
  run.standardError = scratch.Read(kStandardErrorFile).value_or("(no standard error file)");
  return run;
}

std::string KernelLine(const BlockKernel& kernel) {
  return std::string("torvexa_forced_kernel: kernel ") + kernel.name + "\n";
}

// The expected kernel is computed here in the test process, so the line fits whatever processor
// runs the tests. It shows that the tool falls back to ChooseKernel's answer, not that this answer
// is the fastest.
std::string UsualChoiceLine(const std::string& why) {
  return std::string("torvexa_forced_kernel: kernel ") + ChooseKernel(AvailableCpuFeatures()).name +
         ", the usual choice: " + why + "\n";
}

constexpr const char* kNativeOnly =
    "the kernels and their choice are no Windows code; the native build runs them";

// The kernel is held by pointer and not owned, so it must outlive the registered test cases.
struct RoundTrip {
  const BlockKernel* kernel;
  std::size_t length;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// RoundTrip.
void PrintTo(const RoundTrip& trip, std::ostream* out) { *out << trip.kernel->name << ", " << trip.length; }

class EveryKernel : public ::testing::TestWithParam<RoundTrip> {
 protected:
  void SetUp() override {
    if (TestingWindowsBuild()) GTEST_SKIP() << kNativeOnly;
    // Keeps the bits the kernel needs and the processor lacks: needing 0b110 with 0b010 available
    // leaves 0b100. Without this skip the tool would fall back to its usual choice and the check
    // of the kernel line would fail.
    const std::uint32_t missing = GetParam().kernel->requiredFeatures & ~AvailableCpuFeatures();
    if (missing != 0) GTEST_SKIP() << "this processor lacks " << CpuFeatureNames(missing);
  }
};

TEST_P(EveryKernel, RoundTripGivesTheReferenceBytes) {
  const RoundTrip trip = GetParam();
  const ScratchDirectory scratch;
  const std::string original = SampleBytes(trip.length, static_cast<unsigned>(trip.length) + 3);
  scratch.Write("in.bin", original);

  const ForcedRun forward = RunWithKernel(scratch, trip.kernel->name, {"in.bin", "out.bin"});
  EXPECT_EQ(forward.standardError, KernelLine(*trip.kernel));
  EXPECT_EQ(forward.result.exitStatus, 0);
  EXPECT_EQ(forward.result.console, kGreeting);
  const std::optional<std::string> reversed = scratch.Read("out.bin");
  // Stops the test before an absent output is dereferenced below.
  ASSERT_TRUE(reversed);
  ASSERT_EQ(reversed->size(), original.size());
  // Comparing inside EXPECT_TRUE keeps up to a mebibyte of raw bytes out of a failure message.
  EXPECT_TRUE(*reversed == ReferenceReverse(original)) << "out.bin is not the reference";

  // A single name makes the output its own input, so this run covers the rewrite in place with the
  // same kernel, and the overwrite notice joins the greeting.
  const ForcedRun back = RunWithKernel(scratch, trip.kernel->name, {"out.bin"});
  EXPECT_EQ(back.standardError, KernelLine(*trip.kernel));
  EXPECT_EQ(back.result.exitStatus, 0);
  EXPECT_EQ(back.result.console, kGreeting + OverwriteNotice("out.bin"));
  EXPECT_TRUE(scratch.Read("out.bin") == original) << "reversing twice did not give the original back";
}

// Pairs each compiled kernel with each length, including kernels this processor cannot run, which
// SetUp then reports as skipped. 256 << 10 is exactly one stream block; (1 << 20) + 77 is four
// blocks and a tail of 77 bytes.
std::vector<RoundTrip> EveryKernelAndLength() {
  // Empty, shorter than every vector, around the widest vector and the unrolled loops, and
  // around the stream's 256 KiB blocks.
  constexpr std::size_t kLengths[] = {0, 1, 15, 63, 257, 4099, 256 << 10, (1 << 20) + 77};
  std::vector<RoundTrip> trips;
  for (const BlockKernel* kernel : CompiledKernels()) {
    for (const std::size_t length : kLengths) trips.push_back({kernel, length});
  }
  return trips;
}

INSTANTIATE_TEST_SUITE_P(Compiled, EveryKernel, ::testing::ValuesIn(EveryKernelAndLength()),
                         [](const auto& param) {
                           // GoogleTest allows only letters, digits and underscores in these
                           // names, so a kernel called a-b at length 63 becomes a_b_63. The length
                           // keeps one kernel's cases apart.
                           std::string name = param.param.kernel->name;
                           for (char& c : name) {
                             if (c == '-') c = '_';
                           }
                           return name + "_" + std::to_string(param.param.length);
                         });

struct OtherName {
  const char* name;
  const char* kernel;  // TORVEXA_KERNEL, or null for none
  std::string why;     // what the tool says of the usual choice
};

void PrintTo(const OtherName& other, std::ostream* out) { *out << other.name; }

class OtherNames : public ::testing::TestWithParam<OtherName> {};

TEST_P(OtherNames, GiveTheUsualChoice) {
  if (TestingWindowsBuild()) GTEST_SKIP() << kNativeOnly;
  const ScratchDirectory scratch;
  const std::string original = SampleBytes(100000, 5);
  scratch.Write("in.bin", original);
  const ForcedRun run = RunWithKernel(scratch, GetParam().kernel, {"in.bin", "out.bin"});
  EXPECT_EQ(run.standardError, UsualChoiceLine(GetParam().why));
  EXPECT_EQ(run.result.exitStatus, 0);
  EXPECT_EQ(run.result.console, kGreeting);
  EXPECT_TRUE(scratch.Read("out.bin") == ReferenceReverse(original)) << "out.bin is not the reference";
}

// Unset and empty must give the same reason, while the capital letters show that kernel names are
// matched by exact case.
INSTANTIATE_TEST_SUITE_P(Cases, OtherNames,
                         ::testing::Values(OtherName{"Unset", nullptr, "TORVEXA_KERNEL is not set"},
                                           OtherName{"Empty", "", "TORVEXA_KERNEL is not set"},
                                           OtherName{"Unknown", "sse9", "this build has no kernel sse9"},
                                           OtherName{"CapitalLetters", "PORTABLE",
                                                     "this build has no kernel PORTABLE"}),
                         [](const auto& param) { return std::string(param.param.name); });

TEST(ForcedKernel, AKernelTheProcessorCannotRunGivesTheUsualChoice) {
  if (TestingWindowsBuild()) GTEST_SKIP() << kNativeOnly;
  // The last kernel that cannot run here wins; one is enough, since the fallback is what is
  // tested. EveryKernel skips these same kernels.
  const BlockKernel* unrunnable = nullptr;
  for (const BlockKernel* kernel : CompiledKernels()) {
    if (!CanRun(*kernel)) unrunnable = kernel;
  }
  if (unrunnable == nullptr) GTEST_SKIP() << "this processor runs every kernel of this build";
  const ScratchDirectory scratch;
  const std::string original = SampleBytes(70000, 6);
  scratch.Write("in.bin", original);
  const ForcedRun run = RunWithKernel(scratch, unrunnable->name, {"in.bin", "out.bin"});
  const std::string missing = CpuFeatureNames(unrunnable->requiredFeatures & ~AvailableCpuFeatures());
  EXPECT_EQ(run.standardError,
            UsualChoiceLine("this processor lacks " + missing + " for " + unrunnable->name));
  EXPECT_EQ(run.result.exitStatus, 0);
  EXPECT_TRUE(scratch.Read("out.bin") == ReferenceReverse(original)) << "out.bin is not the reference";
}

}  // namespace
}  // namespace torvexa::testing
