#include "platform/cpu_features.hpp"

#include <array>
#include <string_view>
#include <utility>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace torvexa {

namespace {

// Every feature, in bit order: the one place that names them.
constexpr std::array<std::pair<CpuFeature, std::string_view>, 4> kFeatureNames{{
    {kCpuSsse3, "SSSE3"},
    {kCpuAvx2, "AVX2"},
    {kCpuAvx512Bw, "AVX-512BW"},
    {kCpuNeon, "NEON"},
}};

constexpr bool NamedInBitOrder() {
  for (std::size_t index = 0; index < kFeatureNames.size(); ++index) {
    if (kFeatureNames[index].first != 1U << index) return false;
  }
  return true;
}
static_assert(NamedInBitOrder(), "the names stand in bit order, one for each bit from 1U << 0 up");

#if defined(__x86_64__) || defined(__i386__)

// XCR0: the register state the operating system saves on a context switch.
std::uint64_t ExtendedControlRegister() noexcept {
  std::uint32_t low = 0;
  std::uint32_t high = 0;
  __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
  return (std::uint64_t{high} << 32) | low;
}

std::uint32_t DetectCpuFeatures() noexcept {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) return 0;
  std::uint32_t features = 0;
  if ((ecx & bit_SSSE3) != 0) features |= kCpuSsse3;
  const bool osSavesState = (ecx & bit_OSXSAVE) != 0;
  const std::uint64_t saved = osSavesState ? ExtendedControlRegister() : 0;
  constexpr std::uint64_t kSseAndAvxState = 0x6;  // XMM and YMM
  constexpr std::uint64_t kAvx512State = 0xE0;    // opmask, ZMM_Hi256, Hi16_ZMM
  const bool avxUsable = (ecx & bit_AVX) != 0 && (saved & kSseAndAvxState) == kSseAndAvxState;

  if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) == 0) return features;
  if (avxUsable && (ebx & bit_AVX2) != 0) features |= kCpuAvx2;
  if (avxUsable && (saved & kAvx512State) == kAvx512State && (ebx & bit_AVX512F) != 0 &&
      (ebx & bit_AVX512BW) != 0) {
    features |= kCpuAvx512Bw;
  }
  return features;
}

#elif defined(__aarch64__)

// Advanced SIMD is part of every AArch64 processor.
std::uint32_t DetectCpuFeatures() noexcept { return kCpuNeon; }

#else

std::uint32_t DetectCpuFeatures() noexcept { return 0; }

#endif

}  // namespace

std::uint32_t AvailableCpuFeatures() noexcept {
  // Read once, on first use; a function-local static is initialised thread-safely.
  static const std::uint32_t features = DetectCpuFeatures();
  return features;
}

std::string CpuFeatureNames(std::uint32_t features) {
  std::string names;
  for (const auto& [feature, name] : kFeatureNames) {
    if ((features & feature) == 0) continue;
    if (!names.empty()) names += ", ";
    names += name;
  }
  return names;
}

}  // namespace torvexa
