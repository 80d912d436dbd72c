// Where the tests put their files: the directory TMPDIR names, else /tmp.
#pragma once

#include <cstdlib>
#include <string>

namespace torvexa::testing {

[[nodiscard]] inline std::string TemporaryDirectory() {
  const char* directory = std::getenv("TMPDIR");
  return directory != nullptr && *directory != '\0' ? directory : "/tmp";
}

}  // namespace torvexa::testing
