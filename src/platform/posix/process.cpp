#include "platform/process.hpp"

#include <csignal>

#include "platform/posix/inherited_descriptors.hpp"

namespace torvexa {

void PrepareProcess() noexcept {
  static_cast<void>(std::signal(SIGPIPE, SIG_IGN));
  // A file-size limit then fails the write, which is reported, instead of killing the run.
  static_cast<void>(std::signal(SIGXFSZ, SIG_IGN));
  posix::RecordInheritedDescriptors();
}

}  // namespace torvexa
