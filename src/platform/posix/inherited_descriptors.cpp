#include "platform/posix/inherited_descriptors.hpp"

#include <poll.h>

#include <array>
#include <bitset>
#include <charconv>

namespace torvexa::posix {

namespace {

constexpr int kHighestRecorded = 1023;
std::bitset<kHighestRecorded + 1> gInherited;

std::optional<int> SpelledDescriptor(std::string_view path) noexcept {
  if (path == "/dev/stdin") return 0;
  if (path == "/dev/stdout") return 1;
  if (path == "/dev/stderr") return 2;
  for (const std::string_view prefix : {std::string_view("/dev/fd/"), std::string_view("/proc/self/fd/")}) {
    if (!path.starts_with(prefix)) continue;
    const std::string_view digits = path.substr(prefix.size());
    int descriptor = -1;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), descriptor);
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return descriptor;
  }
  return std::nullopt;
}

}  // namespace

void RecordInheritedDescriptors() noexcept {
  // One call tells which descriptors are open: poll marks every closed one POLLNVAL.
  std::array<struct pollfd, kHighestRecorded + 1> probes{};
  for (std::size_t index = 0; index < probes.size(); ++index) probes[index].fd = static_cast<int>(index);
  if (poll(probes.data(), probes.size(), 0) < 0) return;
  for (std::size_t index = 0; index < probes.size(); ++index) {
    gInherited[index] = (probes[index].revents & POLLNVAL) == 0;
  }
}

std::optional<int> InheritedDescriptorNamedBy(std::string_view path) noexcept {
  const std::optional<int> descriptor = SpelledDescriptor(path);
  if (!descriptor || *descriptor < 0 || *descriptor > kHighestRecorded) return std::nullopt;
  if (!gInherited[static_cast<std::size_t>(*descriptor)]) return std::nullopt;
  return descriptor;
}

}  // namespace torvexa::posix
