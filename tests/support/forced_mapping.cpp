// Linked beside the tool's own main() into torvexa_forced_mapping, the copy of the tool that the
// tests and benchmarks of the build tree run to choose how a new output is filled, set before
// main() starts:
//   TORVEXA_MAPPING=streamed          every output streamed, as the tool did before mapping
//   TORVEXA_MAPPING=mapped            mapped wherever the output allows it, at any size
//   TORVEXA_MAPPING_THREADS=N         with mapped: N threads
// Anything else leaves the tool's own choice. When an output is mapped, a line on standard error
// says so ("torvexa_forced_mapping: mapped, N threads"), as the fill is decided; standard output
// stays the tool's alone.
// The installed tool has no such unit and reads no environment variable.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#if defined(__linux__)
#include <linux/magic.h>
#include <sys/vfs.h>
#endif

#include "reversal/output_mode.hpp"

namespace {

enum class Way { kChosen, kStreamed, kMapped };

struct Forced {
  Way way = Way::kChosen;
  unsigned threads = 0;  // with kMapped: this many, 0 for as many as the tool would take
};

// Read once, before main(), and only read after.
Forced& Settings() noexcept {
  static Forced forced;
  return forced;
}

#if defined(__linux__)
// The system's number for the file system the run's output goes to, asked here since the tool
// needs no more of it than whether it is in memory: the output named on the command line (the
// input where none is), or, where that does not exist yet, its directory. 0 when unknown.
unsigned long OutputSystemType() noexcept {
  try {
    std::ifstream commandLine("/proc/self/cmdline", std::ios::binary);
    std::vector<std::string> arguments;
    for (std::string argument; std::getline(commandLine, argument, '\0');) arguments.push_back(argument);
    if (arguments.size() < 2) return 0;
    std::string output = arguments.size() > 2 && !arguments[2].empty() ? arguments[2] : arguments[1];
    struct statfs system {};
    if (statfs(output.c_str(), &system) != 0) {
      const std::size_t slash = output.rfind('/');
      output = slash == std::string::npos ? "." : slash == 0 ? "/" : output.substr(0, slash);
      if (statfs(output.c_str(), &system) != 0) return 0;
    }
    // As the kernel's unsigned number, where a 32-bit f_type would make it negative.
    return static_cast<unsigned long>(system.f_type);
  } catch (...) {
    return 0;
  }
}
#endif

// The file systems whose mapped pages were measured: on others (NFS, FUSE, overlays) a fault may
// cost a round trip or mean something else, and streaming stays. The tool maps only where it
// pays (in memory); these serve a forced mapping too, to compare the two ways on a disk.
bool MappingServes(const torvexa::FileSystemFacts& system) noexcept {
  if (system.inMemory) return true;
#if defined(__linux__)
  switch (OutputSystemType()) {
    case EXT4_SUPER_MAGIC:
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
      return true;
    default:
      break;
  }
#endif
  return false;
}

// Mapped at any size and processor count where the output allows it.
unsigned ThreadsWhereAllowed(const torvexa::MappingFacts& facts, unsigned requested) noexcept {
  if (!facts.inputLength || *facts.inputLength == 0 || !facts.intoUnwrittenUnnamedFile ||
      !MappingServes(facts.fileSystem) || !facts.faultsCanBeCaught()) {
    return 0;
  }
  if (requested != 0) return requested;
  return std::max(1U, std::min(facts.usableCores(), torvexa::kMostMappingThreads));
}

void SayMapped(unsigned threads) noexcept {
  try {
    const std::string line = "torvexa_forced_mapping: mapped, " + std::to_string(threads) + " threads\n";
    // Nothing is lost when standard error is closed: the run is the same either way.
    static_cast<void>(std::fputs(line.c_str(), stderr));
  } catch (...) {
    // Without memory for the line, the run goes on unannounced.
  }
}

unsigned ForcedThreads(const torvexa::MappingFacts& facts) noexcept {
  const Forced& forced = Settings();
  unsigned threads = 0;
  switch (forced.way) {
    case Way::kStreamed:
      return 0;
    case Way::kChosen:
      threads = torvexa::ChooseMappingThreads(facts);
      break;
    case Way::kMapped:
      threads = ThreadsWhereAllowed(facts, forced.threads);
      break;
  }
  if (threads != 0) SayMapped(threads);
  return threads;
}

bool ForceFromEnvironment() noexcept {
  const char* way = std::getenv("TORVEXA_MAPPING");
  const char* threads = std::getenv("TORVEXA_MAPPING_THREADS");
  Forced& forced = Settings();
  const std::string_view named = way != nullptr ? way : "";
  if (named == "streamed") forced.way = Way::kStreamed;
  if (named == "mapped") forced.way = Way::kMapped;
  if (threads != nullptr) forced.threads = static_cast<unsigned>(std::strtoul(threads, nullptr, 10));
  torvexa::UseMappingRule(ForcedThreads);
  return true;
}

// Set before main() runs, so that the entry point is the very one of the installed tool.
[[maybe_unused]] const bool kMappingForced = ForceFromEnvironment();

}  // namespace
