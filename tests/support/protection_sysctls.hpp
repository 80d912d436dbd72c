// The kernel's own protections for shared sticky directories (fs.protected_symlinks,
// protected_hardlinks, protected_regular, protected_fifos), set for the life of a test and put
// back afterwards. They are global: another test on the machine may change them meanwhile.
#pragma once

#include <string>
#include <vector>

namespace torvexa::testing {

class ProtectionSysctls {
 public:
  explicit ProtectionSysctls(const char* value);
  ~ProtectionSysctls();
  ProtectionSysctls(const ProtectionSysctls&) = delete;
  ProtectionSysctls& operator=(const ProtectionSysctls&) = delete;

 private:
  std::vector<std::string> saved_;
};

}  // namespace torvexa::testing
