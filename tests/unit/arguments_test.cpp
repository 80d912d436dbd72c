/*
 * Checks the lookup of program arguments by position, where a position that was not given reads as
 * an empty string, just like an argument given empty.
 */
#include "platform/arguments.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace torvexa {
namespace {

TEST(Arguments, Positions) {
  struct Case {
    std::vector<const char*> argv;
    const char* first;
    const char* second;
  };
  const Case kCases[] = {
      {{"torvexa"}, "", ""},
      {{"torvexa", "in.bin"}, "in.bin", ""},
      {{"torvexa", "in.bin", "out.bin", "third"}, "in.bin", "out.bin"},
      // An empty argument keeps its place.
      {{"torvexa", "", "in.bin"}, "", "in.bin"},
      {{"torvexa", "", "in.bin", "", "out.bin"}, "", "in.bin"},
      {{"torvexa", "in.bin", ""}, "in.bin", ""},
      {{"torvexa", "-x", "--help"}, "-x", "--help"},
      {{"torvexa", "a b \"c\"", "/d"}, "a b \"c\"", "/d"},
  };
  for (const Case& c : kCases) {
    // The vector holds no terminating null pointer, so the count alone marks the end of the
    // arguments.
    const Arguments arguments(static_cast<int>(c.argv.size()), c.argv.data());
    EXPECT_EQ(arguments.At(0), "torvexa");
    EXPECT_EQ(arguments.At(1), c.first);
    EXPECT_EQ(arguments.At(2), c.second);
    // The longest vector has five entries, so index 9 is past the end in every case.
    EXPECT_EQ(arguments.At(9), "");
  }
}

}  // namespace
}  // namespace torvexa
