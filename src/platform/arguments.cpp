// The store every system's arguments land in; filling it is each system's own.
#include "platform/arguments.hpp"

namespace torvexa {

const std::string& Arguments::At(std::size_t position) const noexcept {
  static const std::string kAbsent;
  return position < arguments_.size() ? arguments_[position] : kAbsent;
}

}  // namespace torvexa
