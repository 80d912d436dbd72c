// Linked beside the tool's own main() into torvexa_forced_kernel, the copy of the tool that the
// tests and benchmarks of the build tree run with each kernel. Before main() starts, it makes
// the block transform use the kernel TORVEXA_KERNEL names when the processor can run it, and
// says on standard error which kernel the run uses; standard output stays the tool's alone.
// The installed tool has no such unit and reads no environment variable.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/cpu_features.hpp"
#include "reversal/block_reversal.hpp"

namespace {

// Why the kernel `requested` names is not used; empty when it is.
std::string WhyNotUsed(std::string_view requested, const torvexa::BlockKernel& used) {
  if (requested.empty()) return "TORVEXA_KERNEL is not set";
  if (requested == used.name) return {};
  const torvexa::BlockKernel* named = torvexa::FindKernel(requested);
  if (named == nullptr) return "this build has no kernel " + std::string(requested);
  return "this processor lacks " +
         torvexa::CpuFeatureNames(named->requiredFeatures & ~torvexa::AvailableCpuFeatures()) + " for " +
         named->name;
}

bool UseKernelFromEnvironment() noexcept {
  const char* variable = std::getenv("TORVEXA_KERNEL");
  const std::string_view requested = variable != nullptr ? variable : "";
  const torvexa::BlockKernel& used = torvexa::UseKernel(requested);
  const std::string why = WhyNotUsed(requested, used);
  std::string line = std::string("torvexa_forced_kernel: kernel ") + used.name;
  if (!why.empty()) line += ", the usual choice: " + why;
  line += '\n';
  // Nothing is lost when standard error is closed: the run is the same either way.
  static_cast<void>(std::fputs(line.c_str(), stderr));
  return why.empty();
}

// Set before main() runs, so that the entry point is the very one of the installed tool.
[[maybe_unused]] const bool kKernelForced = UseKernelFromEnvironment();

}  // namespace
