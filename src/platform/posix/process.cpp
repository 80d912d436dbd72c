#include "platform/process.hpp"

#include <csignal>

namespace torvexa {

void PrepareProcess() noexcept { static_cast<void>(std::signal(SIGPIPE, SIG_IGN)); }

}  // namespace torvexa
