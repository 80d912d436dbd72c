/*
 * Checks that a feature mask becomes its names in bit order, whatever order they were combined in,
 * and that the unnamed bit 31 adds no text.
 */
#include "platform/cpu_features.hpp"

#include <gtest/gtest.h>

namespace torvexa {
namespace {

TEST(CpuFeatureNames, InBitOrderJoinedByCommas) {
  const std::pair<std::uint32_t, const char*> kCases[] = {
      {0, ""},
      {kCpuAvx2, "AVX2"},
      {kCpuAvx2 | kCpuSsse3, "SSSE3, AVX2"},
      {kCpuNeon | kCpuAvx512Bw, "AVX-512BW, NEON"},
      {kCpuSsse3 | kCpuAvx2 | kCpuAvx512Bw | kCpuNeon, "SSSE3, AVX2, AVX-512BW, NEON"},
      {1U << 31, ""},
  };
  for (const auto& [features, names] : kCases) EXPECT_EQ(CpuFeatureNames(features), names) << features;
}

}  // namespace
}  // namespace torvexa
