// The kernel's fs.protected_symlinks, protected_hardlinks, protected_regular and protected_fifos,
// set for the life of an object and put back to exactly the values they had, even when the test
// process is killed.
#pragma once

#include <array>
#include <string>
#include <vector>

namespace torvexa::testing {

class ProtectionSysctls {
 public:
  static constexpr std::array<const char*, 4> kNames = {"protected_symlinks", "protected_hardlinks",
                                                        "protected_regular", "protected_fifos"};

  // Sets all four to `value` (needs root). Waits while another object of this kind, in any
  // process, holds them. A value that cannot be read or set fails the test.
  explicit ProtectionSysctls(const std::string& value);
  // Puts the values back and returns once they are back.
  ~ProtectionSysctls();
  ProtectionSysctls(const ProtectionSysctls&) = delete;
  ProtectionSysctls& operator=(const ProtectionSysctls&) = delete;

  // The text of /proc/sys/fs/NAME, without the line break; empty when it cannot be read.
  static std::string Read(const std::string& name);
  // The values of kNames while no object of this kind holds them, in any process: the machine's
  // own, which a test may compare with. Waits for a holder to put them back.
  static std::vector<std::string> ReadAtRest();

 private:
  int release_ = -1;   // closed to tell the keeper to put the values back
  int restored_ = -1;  // reaches its end once the keeper has put them back
};

}  // namespace torvexa::testing
