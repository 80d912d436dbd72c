// Every kernel built into the program against the bit-by-bit definition, over every length up
// to 4 KiB and every alignment of source and destination within a cache line.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/cpu_features.hpp"
#include "reversal/block_reversal.hpp"
#include "support/reference.hpp"

namespace torvexa {
namespace {

constexpr std::size_t kLongest = 4096;
constexpr std::size_t kAlignments = 64;
constexpr std::uint8_t kGuard = 0x3D;

}  // namespace

void PrintTo(const BlockKernel* kernel, std::ostream* out) { *out << kernel->name; }

namespace {

class Kernel : public ::testing::TestWithParam<const BlockKernel*> {
 protected:
  void SetUp() override {
    const std::uint32_t missing = GetParam()->requiredFeatures & ~AvailableCpuFeatures();
    if (missing != 0) GTEST_SKIP() << "this processor lacks " << CpuFeatureNames(missing);
    source_.resize(kLongest + 2 * kAlignments);
    std::uint32_t state = 12345;
    for (auto& byte : source_) {
      state = state * 1103515245U + 12345U;
      byte = static_cast<std::uint8_t>(state >> 16);
    }
    expected_.resize(source_.size());
    for (std::size_t index = 0; index < source_.size(); ++index) {
      expected_[index] = testing::ReferenceReverse(source_[index]);
    }
  }

  // Reverses `length` bytes from source offset `from` to a destination at offset `to` (or in
  // place) and checks the result and the bytes around it.
  void Check(std::size_t length, std::size_t from, std::size_t to, bool inPlace) {
    std::vector<std::uint8_t>& area = inPlace ? work_ : destination_;
    area.resize(source_.size());
    std::fill_n(area.begin(), to + length + kAlignments, kGuard);
    std::uint8_t* target = area.data() + to;
    const std::uint8_t* origin = source_.data() + from;
    if (inPlace) {
      std::memcpy(target, origin, length);
      origin = target;
    }
    ReverseBlockWith(*GetParam(), origin, target, length);
    ASSERT_EQ(std::memcmp(target, expected_.data() + from, length), 0)
        << "length " << length << " from " << from << " to " << to << (inPlace ? " in place" : "");
    ASSERT_TRUE(to == 0 || area[to - 1] == kGuard) << "wrote before the block, length " << length;
    for (std::size_t after = to + length; after < to + length + kAlignments; ++after) {
      ASSERT_EQ(area[after], kGuard) << "wrote past the block, length " << length << " to " << to;
    }
  }

  std::vector<std::uint8_t> source_, expected_, destination_, work_;
};

TEST_P(Kernel, EveryLengthAndAlignment) {
  for (std::size_t length = 0; length <= kLongest; ++length) {
    for (std::size_t from = 0; from < kAlignments; ++from) {
      // Walks the destination through every alignment as the length and source move.
      const std::size_t to = (from * 5 + length) % kAlignments;
      Check(length, from, to, false);
      Check(length, from, from, true);
      if (HasFatalFailure()) return;
    }
  }
}

TEST_P(Kernel, EveryPairOfAlignments) {
  for (const std::size_t length : {1U, 63U, 64U, 65U, 127U, 129U, 1000U}) {
    for (std::size_t from = 0; from < kAlignments; ++from) {
      for (std::size_t to = 0; to < kAlignments; ++to) {
        Check(length, from, to, false);
        if (HasFatalFailure()) return;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Compiled, Kernel, ::testing::ValuesIn(CompiledKernels()), [](const auto& param) {
  std::string name = param.param->name;
  for (char& c : name) {
    if (c == '-') c = '_';
  }
  return name;
});

// The kernel each set of processor features gets, in a build for each architecture.
struct Choice {
  std::uint32_t features;
  const char* onX86_64;
  const char* onArm64;
};

constexpr std::uint32_t kEveryX86Feature = kCpuSsse3 | kCpuAvx2 | kCpuAvx512Bw;

constexpr Choice kChoices[] = {
    {0, "portable", "portable"},
    {kCpuSsse3, "ssse3", "portable"},
    {kCpuAvx2, "avx2", "portable"},
    {kCpuSsse3 | kCpuAvx2, "avx2", "portable"},
    {kCpuAvx512Bw, "avx512bw", "portable"},
    {kEveryX86Feature, "avx512bw", "portable"},
    {kCpuNeon, "portable", "neon"},
    {kEveryX86Feature | kCpuNeon, "avx512bw", "neon"},
};

const char* ExpectedInThisBuild(const Choice& choice) {
#if TORVEXA_X86_64_KERNELS
  return choice.onX86_64;
#elif TORVEXA_ARM64_KERNELS
  return choice.onArm64;
#else
  static_cast<void>(choice);
  return "portable";
#endif
}

TEST(KernelChoice, TheFastestKernelTheFeaturesAllow) {
  for (const Choice& choice : kChoices) {
    EXPECT_STREQ(ChooseKernel(choice.features).name, ExpectedInThisBuild(choice))
        << "features " << CpuFeatureNames(choice.features);
  }
}

// The kernel a process starts with, before anything names one: a kernel this processor runs, no
// narrower than another it runs, and giving the bytes of the bit-by-bit definition.
TEST(KernelChoice, TheKernelAProcessStartsWithRunsHereAndReversesEveryByte) {
  const BlockKernel& chosen = ChosenKernel();
  ASSERT_TRUE(CanRun(chosen)) << chosen.name;
  for (const BlockKernel* kernel : CompiledKernels()) {
    const std::uint32_t needs = kernel->requiredFeatures;
    const bool wider =
        (needs & chosen.requiredFeatures) == chosen.requiredFeatures && needs != chosen.requiredFeatures;
    EXPECT_FALSE(wider && CanRun(*kernel)) << kernel->name << " runs here and is wider than " << chosen.name;
  }
  // Every byte value, three times over and a tail, past the widest vector.
  std::vector<std::uint8_t> block(3 * 256 + 7);
  for (std::size_t index = 0; index < block.size(); ++index)
    block[index] = static_cast<std::uint8_t>(index * 7);
  std::vector<std::uint8_t> reversed(block.size());
  ReverseBlock(block.data(), reversed.data(), block.size());
  for (std::size_t index = 0; index < block.size(); ++index) {
    ASSERT_EQ(reversed[index], testing::ReferenceReverse(block[index])) << chosen.name << " at " << index;
  }
}

TEST(KernelChoice, KernelsAreFoundByTheirNames) {
  for (const BlockKernel* kernel : CompiledKernels()) EXPECT_EQ(FindKernel(kernel->name), kernel);
  EXPECT_STREQ(CompiledKernels().back()->name, "portable");
  for (const char* unknown : {"", "AVX2", "avx", "avx2 ", "portable2"}) {
    EXPECT_EQ(FindKernel(unknown), nullptr) << '"' << unknown << '"';
  }
}

// UseKernel changes the kernel of the whole process; each test puts the usual choice back.
class KernelOverride : public ::testing::Test {
 protected:
  void TearDown() override { static_cast<void>(UseKernel("")); }
};

TEST_F(KernelOverride, EveryKernelTheProcessorRunsCanBeNamed) {
  const std::vector<std::uint8_t> source = {0x01, 0x12, 0x55, 0xC4, 0x0F, 0xFF, 0x80, 0x3C};
  std::vector<std::uint8_t> block(1000);
  for (std::size_t index = 0; index < block.size(); ++index) block[index] = source[index % source.size()];
  for (const BlockKernel* kernel : CompiledKernels()) {
    if (!CanRun(*kernel)) continue;
    EXPECT_EQ(&UseKernel(kernel->name), kernel);
    EXPECT_EQ(&ChosenKernel(), kernel);
    std::vector<std::uint8_t> reversed(block.size());
    ReverseBlock(block.data(), reversed.data(), block.size());
    for (std::size_t index = 0; index < block.size(); ++index) {
      ASSERT_EQ(reversed[index], testing::ReferenceReverse(block[index])) << kernel->name << " at " << index;
    }
  }
}

// A name that no runnable kernel answers to undoes an earlier override instead of keeping it, and
// never leaves the process on a kernel the processor lacks.
TEST_F(KernelOverride, NamesNoRunnableKernelAnswersToUndoTheOverride) {
  std::vector<std::string> names = {"", "no-such-kernel", "AVX2", "neon2"};
  for (const BlockKernel* kernel : CompiledKernels()) {
    if (!CanRun(*kernel)) names.emplace_back(kernel->name);
  }
  const BlockKernel* other = nullptr;  // a runnable kernel other than the processor's own choice
  for (const BlockKernel* kernel : CompiledKernels()) {
    if (CanRun(*kernel) && kernel != &ChosenKernel()) other = kernel;
  }
  const std::vector<std::uint8_t> block = {0x01, 0x12, 0x55, 0xC4, 0x0F, 0xFF, 0x80, 0x3C, 0x1B, 0x41};
  for (const std::string& name : names) {
    SCOPED_TRACE('"' + name + '"');
    if (other != nullptr) {
      static_cast<void>(UseKernel(other->name));
      ASSERT_EQ(&ChosenKernel(), other);
    }
    const BlockKernel& used = UseKernel(name);
    EXPECT_EQ(&ChosenKernel(), &used);
    EXPECT_TRUE(CanRun(used)) << used.name;
    if (other != nullptr) {
      EXPECT_NE(&used, other) << used.name;
    }
    std::vector<std::uint8_t> reversed(block.size());
    ReverseBlock(block.data(), reversed.data(), block.size());
    for (std::size_t index = 0; index < block.size(); ++index) {
      EXPECT_EQ(reversed[index], testing::ReferenceReverse(block[index])) << used.name << " at " << index;
    }
  }
}

TEST(KernelChoice, WiderKernelsComeFirst) {
  // A kernel that needs a superset of another's features is the faster one and must be tried
  // before it.
  const auto kernels = CompiledKernels();
  for (std::size_t later = 0; later < kernels.size(); ++later) {
    for (std::size_t earlier = 0; earlier < later; ++earlier) {
      const std::uint32_t a = kernels[earlier]->requiredFeatures;
      const std::uint32_t b = kernels[later]->requiredFeatures;
      EXPECT_FALSE((a & b) == a && a != b) << kernels[earlier]->name << " before " << kernels[later]->name;
    }
  }
}

}  // namespace
}  // namespace torvexa
