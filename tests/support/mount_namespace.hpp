// Mounts that cannot outlive the test that makes them.
#pragma once

#include <string>

#include "support/scratch_directory.hpp"

namespace torvexa::testing {

// Moves the test process, and every process it starts from then on, into a mount namespace of
// its own, so that what it mounts disappears with it, however it ends. Returns false, leaving
// the process where it was, where that is not allowed; the caller then unmounts as before.
bool EnterPrivateMountNamespace();

// A small tmpfs of the test's own on the directory `name` it makes in the scratch directory, in
// a mount namespace of the test's own where one can be had, for as long as the object lives.
// Mounting needs root: Mounted() says whether it worked.
class SmallTmpfs {
 public:
  SmallTmpfs(const ScratchDirectory& scratch, const std::string& name, const std::string& options,
             unsigned long flags = 0);
  ~SmallTmpfs();
  SmallTmpfs(const SmallTmpfs&) = delete;
  SmallTmpfs& operator=(const SmallTmpfs&) = delete;

  [[nodiscard]] bool Mounted() const { return mounted_; }
  [[nodiscard]] const std::string& Path() const { return path_; }

 private:
  std::string path_;
  bool mounted_ = false;
};

}  // namespace torvexa::testing
