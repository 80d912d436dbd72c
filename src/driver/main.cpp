// Entry point: runs the tool and turns an error that ends the run into its one report and exit
// status 1.
#include <new>

#include "console/error_report.hpp"
#include "driver/driver.hpp"
#include "errors/errors.hpp"
#include "platform/termination.hpp"

namespace {

// Stands in for the raise site of an allocation failure that carries none of its own.
[[gnu::noinline]] torvexa::EOutOfMemory OutOfMemoryHere() {
  return torvexa::RaisedFrom(torvexa::EOutOfMemory{std::string(torvexa::kOutOfMemory)},
                             __builtin_return_address(0));
}

}  // namespace

int main(int argc, char* argv[]) {
  torvexa::PrepareProcess();

  torvexa::Console console;
  try {
    return torvexa::RunTorvexa(torvexa::Arguments(argc, argv), console);
  } catch (const torvexa::Error& error) {
    torvexa::WriteErrorReport(console, error);
  } catch (const std::bad_alloc&) {
    torvexa::WriteErrorReport(console, OutOfMemoryHere());
  }
  return 1;
}
