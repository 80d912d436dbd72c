// The descriptors the process was started with, recorded before the program opens any of its
// own, so that an output named /dev/fd/N means the caller's N and never one of the program's.
#pragma once

#include <optional>
#include <string_view>

namespace torvexa::posix {

void RecordInheritedDescriptors() noexcept;

// The descriptor an output name spells, when it is one of /dev/stdin, /dev/stdout,
// /dev/stderr, /dev/fd/N or /proc/self/fd/N and the process inherited that descriptor.
[[nodiscard]] std::optional<int> InheritedDescriptorNamedBy(std::string_view path) noexcept;

}  // namespace torvexa::posix
