#include "support/mount_namespace.hpp"

#include <sched.h>
#include <sys/mount.h>

namespace torvexa::testing {

bool EnterPrivateMountNamespace() {
  if (unshare(CLONE_NEWNS) != 0) return false;
  // Without this, mounts made below a shared mount would still reach the machine's namespace.
  return mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

}  // namespace torvexa::testing
