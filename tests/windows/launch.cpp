// Starts torvexa.exe with an exact command line, for the tests of the Windows build: Wine makes a
// command line of its own from Unix arguments, with escapes the tool does not use.
//   launch [--hold-write FILE | --hold-open FILE | --interrupt break|c] PROGRAM
// The command line comes from the environment variable TORVEXA_COMMAND_LINE, or, when
// TORVEXA_WIDE_COMMAND_LINE is set, from that variable: the UTF-8 bytes of the line in hex
// digits, which reach the launcher unchanged whatever the locale, and which it passes on as the
// wide command line. With --hold-write FILE is held open for writing (others may read it), with
// --hold-open it is held open with no sharing at all, while the program runs. With --interrupt
// the program starts in a process group of its own on the launcher's console, and once a
// temporary file of the program (".*.torvexa-*") in the working directory has content, it is
// sent CTRL_BREAK_EVENT or CTRL_C_EVENT. Exits with the program's exit code; with 124 when the
// event could not be sent, after saying why.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::wstring FromHexUtf8(const char* hex) {
  std::string bytes;
  for (std::size_t at = 0; hex[at] != '\0' && hex[at + 1] != '\0'; at += 2) {
    const char digits[3] = {hex[at], hex[at + 1], '\0'};
    bytes.push_back(static_cast<char>(std::strtoul(digits, nullptr, 16)));
  }
  if (bytes.empty()) return {};
  const int length =
      MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(bytes.size()), wide.data(), length);
  return wide;
}

std::wstring FromAnsi(const char* text) {
  const int length = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_ACP, 0, text, -1, wide.data(), length);
  wide.resize(wide.size() - 1);
  return wide;
}

// True once a temporary file of the program in the working directory holds some content.
bool TemporaryFileHasContent() {
  WIN32_FIND_DATAW found{};
  const HANDLE search = FindFirstFileW(L".*.torvexa-*", &found);
  if (search == INVALID_HANDLE_VALUE) return false;
  bool content = false;
  do {
    content = content || found.nFileSizeLow != 0 || found.nFileSizeHigh != 0;
  } while (!content && FindNextFileW(search, &found) != 0);
  FindClose(search);
  return content;
}

}  // namespace

int main(int argc, char** argv) {
  int next = 1;
  HANDLE held = INVALID_HANDLE_VALUE;
  DWORD interrupt = 0;
  bool interrupting = false;
  if (argc >= 4 && (std::strcmp(argv[1], "--hold-write") == 0 || std::strcmp(argv[1], "--hold-open") == 0)) {
    const bool write = std::strcmp(argv[1], "--hold-write") == 0;
    held = CreateFileA(argv[2], write ? GENERIC_WRITE : GENERIC_READ, write ? FILE_SHARE_READ : 0, nullptr,
                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (held == INVALID_HANDLE_VALUE) {
      std::fprintf(stderr, "launch: cannot hold %s: error %lu\n", argv[2], GetLastError());
      return 125;
    }
    next = 3;
  } else if (argc >= 4 && std::strcmp(argv[1], "--interrupt") == 0) {
    interrupting = true;
    interrupt = std::strcmp(argv[2], "c") == 0 ? CTRL_C_EVENT : CTRL_BREAK_EVENT;
    next = 3;
  }
  if (next >= argc) {
    std::fputs("usage: launch [--hold-write FILE | --hold-open FILE | --interrupt break|c] PROGRAM\n",
               stderr);
    return 125;
  }
  const char* wideLine = std::getenv("TORVEXA_WIDE_COMMAND_LINE");
  const char* commandLine = std::getenv("TORVEXA_COMMAND_LINE");
  std::wstring line =
      wideLine != nullptr ? FromHexUtf8(wideLine) : FromAnsi(commandLine != nullptr ? commandLine : "");

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  DWORD flags = 0;
  if (interrupting) {
    // The program must share a console with the launcher to receive its events; the standard
    // handles stay the test's pipes.
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    if (GetConsoleWindow() == nullptr && AllocConsole() == 0) {
      std::fprintf(stderr, "launch: no console for the events: error %lu\n", GetLastError());
    }
    // A new process group ignores Ctrl-C: that event goes to the whole console instead, and
    // the launcher ignores it itself.
    flags = interrupt == CTRL_BREAK_EVENT ? CREATE_NEW_PROCESS_GROUP : 0;
  }
  const std::wstring program = FromAnsi(argv[next]);
  PROCESS_INFORMATION process{};
  if (CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, flags, nullptr, nullptr, &startup,
                     &process) == 0) {
    std::fprintf(stderr, "launch: cannot start %s: error %lu\n", argv[next], GetLastError());
    return 126;
  }
  if (interrupting) {
    while (WaitForSingleObject(process.hProcess, 0) == WAIT_TIMEOUT && !TemporaryFileHasContent()) Sleep(1);
    if (interrupt == CTRL_C_EVENT) SetConsoleCtrlHandler(nullptr, TRUE);
    const DWORD group = interrupt == CTRL_BREAK_EVENT ? process.dwProcessId : 0;
    if (GenerateConsoleCtrlEvent(interrupt, group) == 0) {
      std::fprintf(stderr, "launch: GenerateConsoleCtrlEvent failed: error %lu\n", GetLastError());
      TerminateProcess(process.hProcess, 124);
      WaitForSingleObject(process.hProcess, INFINITE);
      return 124;
    }
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD exitCode = 127;
  GetExitCodeProcess(process.hProcess, &exitCode);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  if (held != INVALID_HANDLE_VALUE) CloseHandle(held);
  if (interrupting) std::fprintf(stderr, "launch: exit code 0x%lX\n", exitCode);
  return static_cast<int>(exitCode);
}
