// Entry point: runs the tool and turns an error that ends the run into its one report and exit
// status 1.
#include <new>
#include <utility>

#include "console/error_report.hpp"
#include "driver/driver.hpp"
#include "errors/errors.hpp"
#include "platform/termination.hpp"

namespace {

// Stands in for the raise site of an allocation failure that carries none of its own.
[[gnu::noinline]] torvexa::EOutOfMemory OutOfMemoryHere() {
  torvexa::EOutOfMemory error{std::string(torvexa::kOutOfMemory)};
  error.SetCause(torvexa::RuleCause(torvexa::Rule::kOutOfMemory));
  return torvexa::RaisedFrom(std::move(error), __builtin_return_address(0));
}

}  // namespace

int main(int argc, char* argv[]) {
  torvexa::PrepareProcess();

  torvexa::Console console;
  try {
    const torvexa::Arguments arguments(argc, argv);
    try {
      return torvexa::RunTorvexa(arguments, console);
    } catch (const torvexa::Error& error) {
      torvexa::ReportFailure(arguments, console, error);
    } catch (const std::bad_alloc&) {
      torvexa::ReportFailure(arguments, console, OutOfMemoryHere());
    }
  } catch (const std::bad_alloc&) {
    // No memory for the arguments themselves: nothing names a file yet.
    torvexa::WriteErrorReport(console, OutOfMemoryHere());
  }
  return 1;
}
