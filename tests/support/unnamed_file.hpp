// An unnamed file (O_TMPFILE) in the tests' temporary directory, as the tool's new outputs are:
// it goes with its handle, whatever ends the test. For tests that link the program's code.
#pragma once

#include <fcntl.h>

#include "platform/file_handle.hpp"
#include "support/temporary_directory.hpp"

namespace torvexa::testing {

[[nodiscard]] inline FileHandle UnnamedFile() {
  return FileHandle(open(TemporaryDirectory().c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
}

}  // namespace torvexa::testing
