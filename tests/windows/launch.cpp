// Starts torvexa.exe with an exact command line, for the tests of the Windows build: Wine makes a
// command line of its own from Unix arguments, with escapes the tool does not use.
//   launch [--hold-write FILE] [--hold-open FILE] [--hold-undeletable FILE] [--hold-shared FILE]
//          [--release-after MS] [--interrupt break|c | --kill | --watch [--open-mid-run FILE]]
//          [--after MS | --at-first-output | --when-changed FILE] [--start-at-temporary-file] PROGRAM
// The command line comes from the environment variable TORVEXA_COMMAND_LINE, or, when
// TORVEXA_WIDE_COMMAND_LINE is set, from that variable: the UTF-8 bytes of the line in hex
// digits, which reach the launcher unchanged whatever the locale, and which it passes on as the
// wide command line. Every %CD% in the line becomes the launcher's working directory, as a batch
// file's would, so that a test can name its files by their full paths. While the program runs, a file is held
// open: with --hold-write for writing (others may read it), with --hold-open with no sharing at all, with
// --hold-undeletable for reading, sharing reading and writing but not deletion, with --hold-shared for
// reading, sharing everything; several may be given, and with --release-after they are closed that many
// milliseconds after the program started. With --interrupt the program starts in a process
// group of its own on the launcher's console, and once a temporary file of the program
// (".*.torvexa-*") in the working directory has content, it is sent CTRL_BREAK_EVENT or
// CTRL_C_EVENT; with --kill it is ended at that moment with TerminateProcess and exit code
// 0xDEAD; with --watch it runs on, and the launcher notes whether such a file ever had content
// and, with --open-mid-run, tries at that moment to open FILE for reading without sharing
// deletion, and holds it to the end if it can. The moment of the interrupt or the kill is
// another with --after (that many milliseconds after the program started), --at-first-output
// (the program's first output on the console it shares with the launcher, with --interrupt)
// or --when-changed (the first moment FILE's first bytes differ
// from what they were when the program started). With --start-at-temporary-file the program is
// started only once a temporary file of the program's (another run's) has content.
// Exits with the program's exit code and, with any of these three, says it on standard error
// ("launch: exit code 0x..."), with --watch after "launch: temporary file written: yes" or "no"
// and "launch: opened mid-run: yes" or "no";
// exits with 124 when the event could not be sent and with 123 when the program ended before
// the moment to interrupt it.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr UINT kKilledExitCode = 0xDEAD;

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

// `line` with every %CD% replaced by the working directory, without a trailing backslash.
std::wstring WithWorkingDirectory(std::wstring line) {
  const std::wstring marker = L"%CD%";
  std::wstring directory(GetCurrentDirectoryW(0, nullptr), L'\0');
  directory.resize(GetCurrentDirectoryW(static_cast<DWORD>(directory.size()), directory.data()));
  if (directory.size() > 3 && directory.back() == L'\\') directory.pop_back();
  for (std::size_t at = line.find(marker); at != std::wstring::npos;
       at = line.find(marker, at + directory.size()))
    line.replace(at, marker.size(), directory);
  return line;
}

// The first bytes of `path`, read while others may hold it in any way; empty when it cannot be read.
std::string FirstBytes(const char* path) {
  const HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return {};
  std::string bytes(4096, '\0');
  DWORD got = 0;
  if (ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &got, nullptr) == 0) got = 0;
  CloseHandle(file);
  bytes.resize(got);
  return bytes;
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

struct HeldFile {
  const char* option;
  DWORD access;
  DWORD share;
};

constexpr HeldFile kHolds[] = {
    {"--hold-write", GENERIC_WRITE, FILE_SHARE_READ},
    {"--hold-open", GENERIC_READ, 0},
    {"--hold-undeletable", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE},
    {"--hold-shared", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE},
};

// Opens `path` as `hold` says; exits with 125 when it cannot.
HANDLE Hold(const HeldFile& hold, const char* path) {
  const HANDLE held =
      CreateFileA(path, hold.access, hold.share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (held == INVALID_HANDLE_VALUE) {
    std::fprintf(stderr, "launch: cannot hold %s: error %lu\n", path, GetLastError());
    std::exit(125);
  }
  return held;
}

}  // namespace

// When the interrupt or the kill comes.
enum class Moment { kTemporaryFileContent, kAfterDelay, kFirstOutput, kFileChanged };

int main(int argc, char** argv) {
  int next = 1;
  std::vector<HANDLE> held;
  DWORD interrupt = 0;
  bool interrupting = false;
  bool killing = false;
  bool watching = false;
  const char* openMidRun = nullptr;
  Moment moment = Moment::kTemporaryFileContent;
  DWORD delay = 0;
  const char* changing = nullptr;
  DWORD releaseAfter = INFINITE;
  bool startAtTemporaryFile = false;
  for (bool option = true; option && next + 1 < argc;) {
    option = false;
    for (const HeldFile& hold : kHolds) {
      if (std::strcmp(argv[next], hold.option) == 0) {
        held.push_back(Hold(hold, argv[next + 1]));
        next += 2;
        option = true;
        break;
      }
    }
    if (option) continue;
    option = true;
    if (std::strcmp(argv[next], "--open-mid-run") == 0) {
      openMidRun = argv[next + 1];
      next += 2;
    } else if (std::strcmp(argv[next], "--release-after") == 0) {
      releaseAfter = std::strtoul(argv[next + 1], nullptr, 10);
      next += 2;
    } else if (std::strcmp(argv[next], "--after") == 0) {
      moment = Moment::kAfterDelay;
      delay = std::strtoul(argv[next + 1], nullptr, 10);
      next += 2;
    } else if (std::strcmp(argv[next], "--when-changed") == 0) {
      moment = Moment::kFileChanged;
      changing = argv[next + 1];
      next += 2;
    } else if (std::strcmp(argv[next], "--start-at-temporary-file") == 0) {
      startAtTemporaryFile = true;
      next += 1;
    } else if (std::strcmp(argv[next], "--at-first-output") == 0) {
      moment = Moment::kFirstOutput;
      next += 1;
    } else if (std::strcmp(argv[next], "--interrupt") == 0 && next + 2 < argc) {
      interrupting = true;
      interrupt = std::strcmp(argv[next + 1], "c") == 0 ? CTRL_C_EVENT : CTRL_BREAK_EVENT;
      next += 2;
    } else if (std::strcmp(argv[next], "--kill") == 0 || std::strcmp(argv[next], "--watch") == 0) {
      killing = std::strcmp(argv[next], "--kill") == 0;
      watching = !killing;
      next += 1;
    } else {
      option = false;
    }
  }
  if (next + 1 != argc) {
    std::fputs(
        "usage: launch [--hold-write FILE] [--hold-open FILE] [--hold-undeletable FILE] "
        "[--hold-shared FILE] [--release-after MS] [--interrupt break|c | --kill | --watch] "
        "[--after MS | --at-first-output | --when-changed FILE] [--start-at-temporary-file] PROGRAM\n",
        stderr);
    return 125;
  }
  const char* wideLine = std::getenv("TORVEXA_WIDE_COMMAND_LINE");
  const char* commandLine = std::getenv("TORVEXA_COMMAND_LINE");
  std::wstring line = WithWorkingDirectory(
      wideLine != nullptr ? FromHexUtf8(wideLine) : FromAnsi(commandLine != nullptr ? commandLine : ""));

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
  while (startAtTemporaryFile && !TemporaryFileHasContent()) Sleep(1);
  const std::string before = changing != nullptr ? FirstBytes(changing) : std::string();
  const std::wstring program = FromAnsi(argv[next]);
  PROCESS_INFORMATION process{};
  // Wine answers ERROR_INTERNAL_ERROR when the new process ended before its start-up was done,
  // before any code of the program ran; on a busy machine that happens now and then, and a
  // second start goes through.
  constexpr int kStarts = 3;
  for (int start = 1;; ++start) {
    if (CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, flags, nullptr, nullptr,
                       &startup, &process) != 0)
      break;
    const DWORD error = GetLastError();
    if (error != ERROR_INTERNAL_ERROR || start == kStarts) {
      std::fprintf(stderr, "launch: cannot start %s: error %lu\n", argv[next], error);
      return 126;
    }
    Sleep(100);
  }
  const ULONGLONG started = GetTickCount64();
  // The console the program shares with the launcher: its cursor moves with the first output.
  const HANDLE console = CreateFileA("CONOUT$", GENERIC_READ | GENERIC_WRITE,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  const auto cursor = [console] {
    CONSOLE_SCREEN_BUFFER_INFO screen{};
    if (GetConsoleScreenBufferInfo(console, &screen) == 0) return std::pair<SHORT, SHORT>{-1, -1};
    return std::pair<SHORT, SHORT>{screen.dwCursorPosition.X, screen.dwCursorPosition.Y};
  };
  const std::pair<SHORT, SHORT> startingCursor = cursor();
  const auto momentCame = [&] {
    switch (moment) {
      case Moment::kTemporaryFileContent:
        return TemporaryFileHasContent();
      case Moment::kAfterDelay:
        return GetTickCount64() - started >= delay;
      case Moment::kFirstOutput:
        return cursor() != startingCursor;
      case Moment::kFileChanged:
        return FirstBytes(changing) != before;
    }
    return false;
  };
  const auto releaseDue = [&] {
    if (releaseAfter == INFINITE || GetTickCount64() - started < releaseAfter) return;
    for (const HANDLE file : held) CloseHandle(file);
    held.clear();
    releaseAfter = INFINITE;
  };
  if (interrupting || killing) {
    while (WaitForSingleObject(process.hProcess, 0) == WAIT_TIMEOUT && !momentCame()) {
      releaseDue();
      Sleep(1);
    }
    if (WaitForSingleObject(process.hProcess, 0) != WAIT_TIMEOUT) {
      std::fputs("launch: the program ended before the moment to interrupt it\n", stderr);
      return 123;
    }
  }
  if (killing && TerminateProcess(process.hProcess, kKilledExitCode) == 0) {
    std::fprintf(stderr, "launch: TerminateProcess failed: error %lu\n", GetLastError());
    return 125;
  }
  if (interrupting) {
    if (interrupt == CTRL_C_EVENT) SetConsoleCtrlHandler(nullptr, TRUE);
    const DWORD group = interrupt == CTRL_BREAK_EVENT ? process.dwProcessId : 0;
    if (GenerateConsoleCtrlEvent(interrupt, group) == 0) {
      std::fprintf(stderr, "launch: GenerateConsoleCtrlEvent failed: error %lu\n", GetLastError());
      TerminateProcess(process.hProcess, 124);
      WaitForSingleObject(process.hProcess, INFINITE);
      return 124;
    }
  }
  bool temporaryWritten = false;
  bool openedMidRun = false;
  while (WaitForSingleObject(process.hProcess, 0) == WAIT_TIMEOUT) {
    releaseDue();
    if (watching && !temporaryWritten && TemporaryFileHasContent()) {
      temporaryWritten = true;
      if (openMidRun != nullptr) {
        const HeldFile undeletable{"", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE};
        const HANDLE file = CreateFileA(openMidRun, undeletable.access, undeletable.share, nullptr,
                                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        openedMidRun = file != INVALID_HANDLE_VALUE;
        if (openedMidRun) held.push_back(file);
      }
    }
    Sleep(1);
  }
  DWORD exitCode = 127;
  GetExitCodeProcess(process.hProcess, &exitCode);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  for (const HANDLE file : held) CloseHandle(file);
  if (watching) std::fprintf(stderr, "launch: temporary file written: %s\n", temporaryWritten ? "yes" : "no");
  if (openMidRun != nullptr)
    std::fprintf(stderr, "launch: opened mid-run: %s\n", openedMidRun ? "yes" : "no");
  if (interrupting || killing || watching) std::fprintf(stderr, "launch: exit code 0x%lX\n", exitCode);
  return static_cast<int>(exitCode);
}
