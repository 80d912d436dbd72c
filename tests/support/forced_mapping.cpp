// Linked beside the tool's own main() into torvexa_forced_mapping, the copy of the tool that the
// tests and benchmarks of the build tree run to choose how a new output is filled, set before
// main() starts:
//   TORVEXA_MAPPING=streamed          every output streamed, as the tool did before mapping
//   TORVEXA_MAPPING=mapped            mapped wherever the output allows it, at any size
//   TORVEXA_MAPPING_THREADS=N         with mapped: N threads
// Anything else leaves the tool's own choice. When an output is mapped, a line on standard error
// says so ("torvexa_forced_mapping: mapped, N threads"); standard output stays the tool's alone.
// The installed tool has no such unit and reads no environment variable.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "reversal/mapped_reversal.hpp"

namespace {

void SayMapped(unsigned threads) {
  const std::string line = "torvexa_forced_mapping: mapped, " + std::to_string(threads) + " threads\n";
  // Nothing is lost when standard error is closed: the run is the same either way.
  static_cast<void>(std::fputs(line.c_str(), stderr));
}

bool OverrideFromEnvironment() noexcept {
  const char* way = std::getenv("TORVEXA_MAPPING");
  const char* threads = std::getenv("TORVEXA_MAPPING_THREADS");
  torvexa::MappingOverride override;
  override.taken = SayMapped;
  const std::string_view named = way != nullptr ? way : "";
  if (named == "streamed") override.way = torvexa::MappingOverride::Way::kStreamed;
  if (named == "mapped") override.way = torvexa::MappingOverride::Way::kMapped;
  if (threads != nullptr) override.threads = static_cast<unsigned>(std::strtoul(threads, nullptr, 10));
  torvexa::OverrideMapping(override);
  return true;
}

// Set before main() runs, so that the entry point is the very one of the installed tool.
[[maybe_unused]] const bool kMappingForced = OverrideFromEnvironment();

}  // namespace
