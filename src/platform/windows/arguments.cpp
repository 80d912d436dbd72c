// Windows hands the program its command line whole; it is split by the program's own rules. The
// wide command line holds every name exactly; in UTF-8, its separators and quotes keep their
// single bytes and every other character becomes bytes above 0x7F, so the split is the same.
#include <windows.h>

#include "platform/arguments.hpp"
#include "platform/windows/wide_text.hpp"

namespace torvexa {

Arguments::Arguments(int /*argc*/, const char* const* /*argv*/)
    : arguments_(SplitCommandLine(windows::Utf8FromWide(GetCommandLineW()))) {}

}  // namespace torvexa
