#include "support/mount_namespace.hpp"

#include <sched.h>
#include <sys/mount.h>

namespace torvexa::testing {

bool EnterPrivateMountNamespace() {
  if (unshare(CLONE_NEWNS) != 0) return false;
  // Without this, mounts made below a shared mount would still reach the machine's namespace.
  return mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

SmallTmpfs::SmallTmpfs(const ScratchDirectory& scratch, const std::string& name, const std::string& options,
                       unsigned long flags)
    : path_(scratch / name) {
  scratch.MakeDirectory(name);
  EnterPrivateMountNamespace();
  mounted_ = mount("torvexa-test", path_.c_str(), "tmpfs", flags, options.c_str()) == 0;
}

SmallTmpfs::~SmallTmpfs() {
  if (mounted_) umount2(path_.c_str(), MNT_DETACH);
}

}  // namespace torvexa::testing
