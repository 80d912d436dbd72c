// The fixture of the cases that write an output over behind a backup: the runner may write the
// output but create nothing in its directory, so no replacement can be made beside it, and the
// backup goes to a temporary directory of the runner's own (TMPDIR). As root the tool runs as
// another user, since file modes do not bind root.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "support/scratch_directory.hpp"
#include "support/tool_process.hpp"

namespace torvexa::testing {

// A run that rewrites out.bin in place, or writes in.bin reversed over it.
struct OverwriteCase {
  const char* name;
  bool inPlace;
};

inline void PrintTo(const OverwriteCase& c, std::ostream* out) { *out << c.name; }

// Both runs, for INSTANTIATE_TEST_SUITE_P with OverwriteCaseName.
inline const auto kOverwriteCases =
    ::testing::Values(OverwriteCase{"InPlace", true}, OverwriteCase{"TwoFiles", false});

inline std::string OverwriteCaseName(const ::testing::TestParamInfo<OverwriteCase>& info) {
  return info.param.name;
}

class ClosedDirectoryOverwrite : public ::testing::TestWithParam<OverwriteCase> {
 protected:
  // Makes in.bin of `inputLength` sample bytes and out.bin of `oldOutputLength` other ones (the
  // input's own for a run in place), the runner's, in the closed directory. Skips on a Windows
  // build and when root finds no other user to run the tool as.
  void Prepare(std::size_t inputLength, std::size_t oldOutputLength, unsigned seed);
  void TearDown() override;

  // Gives out.bin its content from before the run again.
  void Reset() const;
  [[nodiscard]] ToolOptions Options() const;
  [[nodiscard]] uid_t Runner() const;
  [[nodiscard]] std::string Before() const;
  [[nodiscard]] std::string NewContent() const;
  // No backup or temporary file left, and out.bin still the inode it was.
  void ExpectNothingLeft() const;

  ScratchDirectory scratch_;
  ScratchDirectory backups_;

 private:
  void HandToRunner(const std::string& path) const;

  std::optional<uid_t> user_;
  std::string original_;
  std::string oldOutput_;
  ino_t inode_ = 0;
};

}  // namespace torvexa::testing
