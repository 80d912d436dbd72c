// The shell has already split the command line, so each element of argv stands as it is, an
// empty one in its place.
#include "platform/arguments.hpp"

namespace torvexa {

Arguments::Arguments(int argc, const char* const* argv) {
  for (int index = 0; index < argc; ++index) {
    const char* argument = argv[index];
    if (argument == nullptr) break;
    arguments_.emplace_back(argument);
  }
}

}  // namespace torvexa
