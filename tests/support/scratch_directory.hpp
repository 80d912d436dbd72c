// A fresh directory for one test, with helpers for the files in it; removed with everything
// in it at the end.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <set>
#include <string>

namespace torvexa::testing {

class ScratchDirectory {
 public:
  // In the tests' temporary directory (TemporaryDirectory()).
  ScratchDirectory();
  // In `base`: a fuzz target's on a tmpfs, say.
  explicit ScratchDirectory(const std::string& base);
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;
  ~ScratchDirectory();

  [[nodiscard]] const std::string& Path() const { return path_; }
  [[nodiscard]] std::string operator/(const std::string& name) const { return path_ + "/" + name; }

  void Write(const std::string& name, const std::string& bytes, mode_t mode = 0644) const;
  [[nodiscard]] std::optional<std::string> Read(const std::string& name) const;
  void MakeDirectory(const std::string& name, mode_t mode = 0755) const;
  // The names of every entry directly inside, hidden ones included.
  [[nodiscard]] std::set<std::string> Entries() const;
  [[nodiscard]] struct stat Status(const std::string& name) const;

 private:
  std::string path_;
};

// A tmpfs directory the tests may write in: TMPDIR when it is one, else /dev/shm; empty when
// neither is.
std::string TmpfsDirectory();

// Pseudo-random bytes of every value, the same for the same seed.
std::string SampleBytes(std::size_t length, unsigned seed = 1);

}  // namespace torvexa::testing
