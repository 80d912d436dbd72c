// The descriptors the process was started with, recorded before the program opens any of its
// own, so that an output named /dev/fd/N means the caller's N and never one of the program's.
#pragma once

#include <sys/stat.h>

#include <optional>
#include <string_view>

namespace torvexa::posix {

// Lists the open descriptors and holds the process's own descriptor directories. Made once, as
// the first act of the program, for any number of descriptors at any limit.
void RecordInheritedDescriptors() noexcept;

// Whether `directory` is one of this process's descriptor directories (/proc/self/fd,
// /proc/thread-self/fd), whatever path led there.
[[nodiscard]] bool IsOwnDescriptorDirectory(const struct stat& directory) noexcept;

// The descriptor an entry `name` of such a directory stands for, when it is a decimal number
// the process was started with; nothing for any other name, the program's own handles included.
[[nodiscard]] std::optional<int> InheritedDescriptorNamed(std::string_view name) noexcept;

}  // namespace torvexa::posix
