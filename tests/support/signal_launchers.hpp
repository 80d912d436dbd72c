// Commands that start a program with a signal ignored or blocked, as a calling shell or script
// can leave it: both survive exec. `name` is the signal's name without "SIG" (TERM, BUS).
#pragma once

#include <string>
#include <vector>

namespace torvexa::testing {

// As a script's `trap '' TERM` leaves the signal.
inline std::vector<std::string> IgnoringSignal(const std::string& name, const std::string& program) {
  return {"sh", "-c", "trap '' " + name + "; exec \"$0\" \"$@\"", program};
}

// As a caller that blocks the signal around a child leaves it; the shell cannot, Perl (part of
// every Debian system) can.
inline std::vector<std::string> BlockingSignal(const std::string& name, const std::string& program) {
  return {
      "perl", "-MPOSIX", "-e",
      "sigprocmask(SIG_BLOCK, POSIX::SigSet->new(SIG" + name + ")) or die; exec { $ARGV[0] } @ARGV or die",
      program};
}

}  // namespace torvexa::testing
