#include "support/protection_sysctls.hpp"

#include <array>
#include <fstream>

namespace torvexa::testing {

namespace {

constexpr std::array<const char*, 4> kNames = {"protected_symlinks", "protected_hardlinks",
                                               "protected_regular", "protected_fifos"};

}  // namespace

ProtectionSysctls::ProtectionSysctls(const char* value) {
  for (const char* name : kNames) {
    std::ifstream current(std::string("/proc/sys/fs/") + name);
    std::string saved;
    current >> saved;
    saved_.push_back(saved);
    std::ofstream(std::string("/proc/sys/fs/") + name) << value;
  }
}

ProtectionSysctls::~ProtectionSysctls() {
  for (std::size_t index = 0; index < saved_.size(); ++index) {
    if (!saved_[index].empty()) std::ofstream(std::string("/proc/sys/fs/") + kNames[index]) << saved_[index];
  }
}

}  // namespace torvexa::testing
