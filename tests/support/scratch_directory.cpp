/*
 * Gives a test a private directory that mkdtemp creates, works on files in it by names relative to
 * it, and deletes the tree when the object ends. The path set in the constructor is the only
 * state, and every helper goes to the file system afresh. Write, MakeDirectory and Status throw on
 * failure, while Read answers nullopt for a file it cannot open.
 */
#include "support/scratch_directory.hpp"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "support/temporary_directory.hpp"

namespace torvexa::testing {

ScratchDirectory::ScratchDirectory() : ScratchDirectory(TemporaryDirectory()) {}

ScratchDirectory::ScratchDirectory(const std::string& base) {
  std::string pattern = base + "/torvexa-test-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

ScratchDirectory::~ScratchDirectory() {
  // The error_code overload keeps a failed removal from throwing out of the destructor, which
  // would end the test program.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

void ScratchDirectory::Write(const std::string& name, const std::string& bytes, mode_t mode) const {
  const std::string path = *this / name;
  {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!file) throw std::runtime_error("cannot write " + path);
  }
  // Runs once the stream is closed. The umask cuts the mode a new file gets, so chmod makes it
  // exact, and a mode such as 0444 comes too late to hinder the write.
  if (chmod(path.c_str(), mode) != 0) throw std::runtime_error("cannot chmod " + path);
}

std::optional<std::string> ScratchDirectory::Read(const std::string& name) const {
  std::ifstream file(*this / name, std::ios::binary);
  if (!file) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

void ScratchDirectory::MakeDirectory(const std::string& name, mode_t mode) const {
  const std::string path = *this / name;
  // Under umask 022 mkdir turns 0777 into 0755; chmod then sets the full mode.
  if (mkdir(path.c_str(), mode) != 0 || chmod(path.c_str(), mode) != 0) {
    throw std::runtime_error("cannot make " + path);
  }
}

std::set<std::string> ScratchDirectory::Entries() const {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(path_)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

struct stat ScratchDirectory::Status(const std::string& name) const {
  struct stat status {};
  // lstat describes a symbolic link itself, not its target.
  if (lstat((*this / name).c_str(), &status) != 0) throw std::runtime_error("no " + name);
  return status;
}

std::string TmpfsDirectory() {
  for (const char* candidate : {static_cast<const char*>(std::getenv("TMPDIR")), "/dev/shm"}) {
    struct statfs system {};
    if (candidate != nullptr && *candidate != '\0' && statfs(candidate, &system) == 0 &&
        static_cast<unsigned long>(system.f_type) == TMPFS_MAGIC && access(candidate, W_OK) == 0)
      return candidate;
  }
  return {};
}

std::string SampleBytes(std::size_t length, unsigned seed) {
  std::string bytes(length, '\0');
  std::uint32_t state = seed * 2654435761U + 1;
  for (std::size_t index = 0; index < length; ++index) {
    // Every byte value appears in the first 256, then a simple generator takes over.
    if (index < 256) {
      bytes[index] = static_cast<char>(index);
      continue;
    }
    state = state * 1664525U + 1013904223U;
    // The top byte is taken because the low bits of such a generator repeat quickly: the lowest
    // merely alternates.
    bytes[index] = static_cast<char>(state >> 24);
  }
  return bytes;
}

}  // namespace torvexa::testing
