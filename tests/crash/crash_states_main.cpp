// The replay side of the power-cut check.
//   torvexa_crash_states each LOG BASE IMAGE SUBSETS SEED COMMAND...
//     builds every crash state of LOG into IMAGE in turn and runs COMMAND with two more
//     arguments: the state's name and "after" or "during" (whether a cut after the run's end can
//     give it). Stops with COMMAND's status when it fails.
//   torvexa_crash_states reverse IN OUT
//     writes IN with the bits of every byte reversed, bit by bit, as the check's expected content.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "crash/crash_states.hpp"

namespace {

using torvexa::crash::CrashState;

int RunCommand(std::vector<std::string> command) {
  std::vector<char*> arguments;
  arguments.reserve(command.size() + 1);
  for (std::string& argument : command) arguments.push_back(argument.data());
  arguments.push_back(nullptr);
  static_cast<void>(std::fflush(stdout));
  const pid_t child = fork();
  if (child < 0) return 1;
  if (child == 0) {
    execvp(arguments[0], arguments.data());
    _exit(127);
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child) return 1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

int EachState(const std::vector<std::string>& arguments) {
  const std::vector<torvexa::crash::Record> records = torvexa::crash::ReadWriteLog(arguments[0]);
  const torvexa::crash::StateChoice choice{std::stoul(arguments[3]),
                                           static_cast<unsigned>(std::stoul(arguments[4]))};
  for (const CrashState& state : torvexa::crash::EnumerateCrashStates(records, choice)) {
    torvexa::crash::BuildStateImage(records, state, arguments[1], arguments[2]);
    std::vector<std::string> command(arguments.begin() + 5, arguments.end());
    command.push_back(state.name);
    command.emplace_back(state.afterRunEnd ? "after" : "during");
    if (const int status = RunCommand(command); status != 0) return status;
  }
  return 0;
}

unsigned char ReversedByte(unsigned char byte) {
  unsigned char reversed = 0;
  for (unsigned bit = 0; bit < 8; ++bit) {
    if (((static_cast<unsigned>(byte) >> bit) & 1U) != 0)
      reversed = static_cast<unsigned char>(reversed | (0x80U >> bit));
  }
  return reversed;
}

int Reverse(const std::string& in, const std::string& out) {
  std::ifstream input(in, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(input)), std::istreambuf_iterator<char>());
  if (!input.eof() && !input) return 1;
  for (char& byte : bytes) byte = static_cast<char>(ReversedByte(static_cast<unsigned char>(byte)));
  std::ofstream output(out, std::ios::binary | std::ios::trunc);
  output.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return output.flush() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  try {
    if (arguments.size() >= 7 && arguments[0] == "each")
      return EachState({arguments.begin() + 1, arguments.end()});
    if (arguments.size() == 3 && arguments[0] == "reverse") return Reverse(arguments[1], arguments[2]);
  } catch (const std::exception& failure) {
    static_cast<void>(std::fprintf(stderr, "torvexa_crash_states: %s\n", failure.what()));
    return 1;
  }
  static_cast<void>(std::fprintf(stderr,
                                 "usage: torvexa_crash_states each LOG BASE IMAGE SUBSETS SEED COMMAND...\n"
                                 "       torvexa_crash_states reverse IN OUT\n"));
  return 2;
}
