// Starts torvexa.exe with an exact command line, for the tests of the Windows build: Wine makes a
// command line of its own from Unix arguments, with escapes the tool does not use.
//   launch [--hold-write FILE | --hold-open FILE] PROGRAM
// The command line comes from the environment variable TORVEXA_COMMAND_LINE. With --hold-write
// FILE is held open for writing (others may read it), with --hold-open it is held open with no
// sharing at all, while the program runs. Exits with the program's exit code.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
  int next = 1;
  HANDLE held = INVALID_HANDLE_VALUE;
  if (argc >= 4 && (std::strcmp(argv[1], "--hold-write") == 0 || std::strcmp(argv[1], "--hold-open") == 0)) {
    const bool write = std::strcmp(argv[1], "--hold-write") == 0;
    held = CreateFileA(argv[2], write ? GENERIC_WRITE : GENERIC_READ, write ? FILE_SHARE_READ : 0, nullptr,
                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (held == INVALID_HANDLE_VALUE) {
      std::fprintf(stderr, "launch: cannot hold %s: error %lu\n", argv[2], GetLastError());
      return 125;
    }
    next = 3;
  }
  if (next >= argc) {
    std::fputs("usage: launch [--hold-write FILE | --hold-open FILE] PROGRAM\n", stderr);
    return 125;
  }
  const char* commandLine = std::getenv("TORVEXA_COMMAND_LINE");
  std::string line = commandLine != nullptr ? commandLine : "";
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (CreateProcessA(argv[next], line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                     &process) == 0) {
    std::fprintf(stderr, "launch: cannot start %s: error %lu\n", argv[next], GetLastError());
    return 126;
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD exitCode = 127;
  GetExitCodeProcess(process.hProcess, &exitCode);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  if (held != INVALID_HANDLE_VALUE) CloseHandle(held);
  return static_cast<int>(exitCode);
}
