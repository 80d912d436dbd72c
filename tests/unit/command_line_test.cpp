/*
 * Checks how one raw command line is split into arguments, comparing whole vectors so that a lost
 * or extra empty argument fails as well.
 */
#include "platform/arguments.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace torvexa {
namespace {

TEST(SplitCommandLine, RawCommandLines) {
  struct Case {
    std::string line;
    std::vector<std::string> arguments;
  };
  // Quotes are dropped and only decide whether a blank separates: `ab"c d"ef` gives `abc def`. A
  // backslash stays an ordinary character and does not escape the quote after it, so `C:\dir\"
  // next` opens a quoted part that runs to the end of the line.
  const Case kCases[] = {
      {"torvexa.exe", {"torvexa.exe"}},
      {"", {}},
      {"torvexa a.bin b.bin", {"torvexa", "a.bin", "b.bin"}},
      {"  torvexa   a.bin  ", {"torvexa", "a.bin"}},
      {"torvexa \"mit Leerzeichen.bin\" out", {"torvexa", "mit Leerzeichen.bin", "out"}},
      {"torvexa ab\"c d\"ef", {"torvexa", "abc def"}},
      {"torvexa \"a\"\"b\"", {"torvexa", "ab"}},
      {"torvexa\ta.bin\x01"
       "b.bin\x1f"
       "c",
       {"torvexa", "a.bin", "b.bin", "c"}},
      // A pair of quotes alone is an empty argument in its place.
      {"torvexa \"\" file.bin", {"torvexa", "", "file.bin"}},
      {"torvexa \"\"\"\" \"\" file.bin", {"torvexa", "", "", "file.bin"}},
      {"torvexa in.bin \"\"", {"torvexa", "in.bin", ""}},
      {"torvexa \"\"file.bin", {"torvexa", "file.bin"}},
      {"torvexa x\"\"", {"torvexa", "x"}},
      {"torvexa \"unclosed  tail", {"torvexa", "unclosed  tail"}},
      {"torvexa C:\\dir\\\" next", {"torvexa", "C:\\dir\\ next"}},
      {"torvexa a\\\\\"b c\"", {"torvexa", "a\\\\b c"}},
      {"torvexa -x /y", {"torvexa", "-x", "/y"}},
      {"torvexa caf\xE9.bin \xFFx", {"torvexa", "caf\xE9.bin", "\xFFx"}},
      {std::string("torvexa a\0b", 11), {"torvexa", "a"}},
  };
  // The last case is built with its length, 11, to keep the NUL and the `b` behind it; the split
  // must end at the NUL.
  for (const Case& c : kCases) EXPECT_EQ(SplitCommandLine(c.line), c.arguments) << "line: " << c.line;
}

}  // namespace
}  // namespace torvexa
