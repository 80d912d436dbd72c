// Starts a program a number of times, one run after another, and prints the mean wall time of a
// run in microseconds and the largest resident set of any run in KiB. A shell between the timer
// and the program would cost more than a small run of the program itself, so the runs are
// started straight from here.
//   torvexa_run_repeatedly RUNS [--remove PATH] [--stdin PATH] [--stdout PATH] -- PROGRAM [ARG...]
// --remove deletes PATH before every run, outside the timed part: a new output each time.
// --stdin and --stdout open PATH in the run, inside the timed part, as a shell redirection would.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace {

struct Options {
  long runs = 0;
  const char* remove = nullptr;
  const char* input = nullptr;
  const char* output = nullptr;
  std::vector<char*> command;
};

[[noreturn]] void Usage() {
  std::fputs(
      "usage: torvexa_run_repeatedly RUNS [--remove PATH] [--stdin PATH] [--stdout PATH] -- PROGRAM "
      "[ARG...]\n",
      stderr);
  std::exit(2);
}

Options ParseOptions(int argc, char* argv[]) {
  if (argc < 4) Usage();
  Options options;
  options.runs = std::strtol(argv[1], nullptr, 10);
  if (options.runs <= 0) Usage();
  int index = 2;
  for (; index < argc && std::string_view(argv[index]) != "--"; index += 2) {
    const std::string_view name = argv[index];
    if (index + 1 >= argc) Usage();
    if (name == "--remove") {
      options.remove = argv[index + 1];
    } else if (name == "--stdin") {
      options.input = argv[index + 1];
    } else if (name == "--stdout") {
      options.output = argv[index + 1];
    } else {
      Usage();
    }
  }
  if (index + 1 >= argc) Usage();
  options.command.assign(argv + index + 1, argv + argc);
  options.command.push_back(nullptr);
  return options;
}

// One run; returns its peak resident set in KiB. Ends the process when the run fails, since its
// time would mean nothing.
long RunOnce(const Options& options) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (options.input) posix_spawn_file_actions_addopen(&actions, 0, options.input, O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, options.output ? options.output : "/dev/null",
                                   O_WRONLY | O_CREAT | O_TRUNC, 0666);
  pid_t child = 0;
  if (posix_spawnp(&child, options.command[0], &actions, nullptr, options.command.data(), environ) != 0) {
    std::perror(options.command[0]);
    std::exit(1);
  }
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  struct rusage usage {};
  if (wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "%s failed\n", options.command[0]);
    std::exit(1);
  }
  return usage.ru_maxrss;
}

}  // namespace

int main(int argc, char* argv[]) {
  const Options options = ParseOptions(argc, argv);
  std::chrono::steady_clock::duration total{};
  long peak = 0;
  for (long run = 0; run < options.runs; ++run) {
    if (options.remove) static_cast<void>(unlink(options.remove));
    const auto start = std::chrono::steady_clock::now();
    peak = std::max(peak, RunOnce(options));
    total += std::chrono::steady_clock::now() - start;
  }
  const double microseconds = std::chrono::duration<double, std::micro>(total).count();
  std::printf("%.1f %ld\n", microseconds / static_cast<double>(options.runs), peak);
  return 0;
}
