#include "platform/posix/inherited_descriptors.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstddef>
#include <vector>

#include "platform/file_handle.hpp"

namespace torvexa::posix {

namespace {

struct StartDescriptors {
  std::vector<int> open;  // sorted
  std::vector<struct stat> directories;
  FileHandle processDirectory;  // held, so that its identity stays the one recorded
  FileHandle threadDirectory;
};

// Written once, before anything reads it; the program's flow needs it from every later path walk.
StartDescriptors& Recorded() noexcept {
  static StartDescriptors recorded;
  return recorded;
}

std::optional<int> DecimalDescriptor(std::string_view text) noexcept {
  int value = -1;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // "01" and "+1" name no entry of a descriptor directory.
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < 0 ||
      (text.size() > 1 && text.front() == '0')) {
    return std::nullopt;
  }
  return value;
}

// A handle of the program's own never takes the place of a closed standard stream, where the
// console would write into it.
FileHandle AboveStandardStreams(int descriptor) noexcept {
  FileHandle opened(descriptor);
  if (!opened.IsOpen() || descriptor > STDERR_FILENO) return opened;
  return FileHandle(fcntl(opened.Get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1));
}

void ListOpenDescriptors(const FileHandle& listing, std::vector<int>& open) {
  std::array<std::byte, 4096> entries{};
  for (;;) {
    const long got = syscall(SYS_getdents64, listing.Get(), entries.data(), entries.size());
    if (got <= 0) break;
    for (long offset = 0; offset < got;) {
      // The kernel aligns each record; copy the fixed fields out rather than cast the buffer.
      struct dirent64 record {};
      const std::size_t fixed = offsetof(struct dirent64, d_name);
      std::copy_n(entries.data() + offset, fixed, reinterpret_cast<std::byte*>(&record));
      const char* name = reinterpret_cast<const char*>(entries.data() + offset + fixed);
      if (const std::optional<int> descriptor = DecimalDescriptor(name)) {
        if (*descriptor != listing.Get()) open.push_back(*descriptor);
      }
      if (record.d_reclen == 0) break;
      offset += record.d_reclen;
    }
  }
  std::sort(open.begin(), open.end());
}

}  // namespace

void RecordInheritedDescriptors() noexcept {
  try {
    StartDescriptors& recorded = Recorded();
    recorded.processDirectory =
        AboveStandardStreams(open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!recorded.processDirectory.IsOpen()) return;
    ListOpenDescriptors(recorded.processDirectory, recorded.open);
    recorded.threadDirectory =
        AboveStandardStreams(open("/proc/thread-self/fd", O_PATH | O_DIRECTORY | O_CLOEXEC));
    for (const FileHandle* directory : {&recorded.processDirectory, &recorded.threadDirectory}) {
      struct stat status {};
      if (directory->IsOpen() && fstat(directory->Get(), &status) == 0)
        recorded.directories.push_back(status);
    }
  } catch (...) {
    // Without memory for the list no descriptor counts as inherited: such names are refused.
  }
}

bool IsOwnDescriptorDirectory(const struct stat& directory) noexcept {
  return std::any_of(Recorded().directories.begin(), Recorded().directories.end(),
                     [&directory](const struct stat& own) {
                       return own.st_dev == directory.st_dev && own.st_ino == directory.st_ino;
                     });
}

std::optional<int> InheritedDescriptorNamed(std::string_view name) noexcept {
  const std::optional<int> descriptor = DecimalDescriptor(name);
  if (!descriptor || !std::binary_search(Recorded().open.begin(), Recorded().open.end(), *descriptor))
    return std::nullopt;
  return descriptor;
}

}  // namespace torvexa::posix
