// The process's own settings, made before the run, and the holding off of requests to end the
// process (signals such as SIGTERM, SIGINT and SIGHUP; console control events) while a file is
// in a state that must not be left as it is. A request that arrives meanwhile waits until the
// program has put things right and then asks to be honoured.
#pragma once

#include <memory>
#include <optional>

namespace torvexa {

class TerminationHeld {
 public:
  // Holds every request that can be held, in this thread and in every thread it starts from now.
  // A request the process was started deaf to (a signal ignored, as under nohup) stays ignored.
  TerminationHeld();
  TerminationHeld(const TerminationHeld&) = delete;
  TerminationHeld& operator=(const TerminationHeld&) = delete;
  // Lets requests through again; one that waited then ends the process as it would have.
  ~TerminationHeld();

  // The request that has arrived meanwhile, if any, by its number.
  [[nodiscard]] std::optional<int> Pending() const noexcept;

  // Ends the process as request `request` would have ended it.
  [[noreturn]] void EndAsRequested(int request) noexcept;

 private:
  struct Saved;  // what was in force before, in the system's own terms
  std::unique_ptr<Saved> saved_;
};

// Process-wide settings made once, before the run starts.
// Makes a write to a pipe whose reader has gone, or past a file-size limit, fail as a write, to
// be reported, rather than end the process unannounced; and notes which descriptors the process
// was started with, before the program opens any of its own.
void PrepareProcess() noexcept;

}  // namespace torvexa
