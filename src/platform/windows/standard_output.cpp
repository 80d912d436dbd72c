// The program's text is UTF-8. A console is handed it as UTF-16, so every name shows as it does
// in Explorer whatever the console's code page; a file or pipe gets bytes in the console's
// output code page, or the ANSI code page when there is no console, with what that code page
// cannot hold replaced as Windows replaces it. Text of ASCII alone passes unchanged.
#include "platform/standard_output.hpp"

#include <windows.h>

#include <array>
#include <string>

#include "platform/windows/wide_text.hpp"

namespace torvexa {

namespace {

HANDLE HandleOf(StandardStream stream) noexcept {
  return GetStdHandle(stream == StandardStream::kOutput ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
}

// The start of a character that the console's buffer split off from its end, per stream.
struct Carried {
  std::array<char, 4> bytes{};
  std::size_t count = 0;
};
std::array<Carried, 2> gCarried{};

bool IsAscii(std::string_view text) noexcept {
  for (const char byte : text) {
    if (static_cast<unsigned char>(byte) >= 0x80) return false;
  }
  return true;
}

int WriteBytes(HANDLE output, std::string_view bytes) noexcept {
  while (!bytes.empty()) {
    DWORD written = 0;
    if (WriteFile(output, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) == 0) {
      return static_cast<int>(GetLastError());
    }
    if (written == 0) return ERROR_WRITE_FAULT;
    bytes.remove_prefix(written);
  }
  return 0;
}

int WriteConsoleText(HANDLE console, std::wstring_view text) noexcept {
  while (!text.empty()) {
    DWORD written = 0;
    if (WriteConsoleW(console, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) == 0) {
      return static_cast<int>(GetLastError());
    }
    if (written == 0) return ERROR_WRITE_FAULT;
    text.remove_prefix(written);
  }
  return 0;
}

std::string InCodePage(std::wstring_view text, UINT codePage) {
  if (text.empty()) return {};
  const int size = static_cast<int>(text.size());
  const int length = WideCharToMultiByte(codePage, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
  if (length <= 0) return std::string(text.size(), '?');
  std::string bytes(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(codePage, 0, text.data(), size, bytes.data(), length, nullptr, nullptr);
  return bytes;
}

}  // namespace

StandardOutputKind ProbeStandardStream(StandardStream stream) noexcept {
  const HANDLE output = HandleOf(stream);
  if (output == INVALID_HANDLE_VALUE || output == nullptr) return {};
  SetLastError(NO_ERROR);
  const DWORD type = GetFileType(output);
  if (type == FILE_TYPE_UNKNOWN && GetLastError() != NO_ERROR) return {};
  return {.usable = true, .isTerminal = type == FILE_TYPE_CHAR};
}

int WriteStandardStream(StandardStream stream, std::string_view bytes) noexcept {
  const HANDLE output = HandleOf(stream);
  Carried& carried = gCarried[stream == StandardStream::kOutput ? 0 : 1];
  if (carried.count == 0 && IsAscii(bytes)) return WriteBytes(output, bytes);
  try {
    std::string text(carried.bytes.data(), carried.count);
    text.append(bytes);
    const std::size_t complete = windows::CompleteUtf8Prefix(text);
    carried.count = text.size() - complete;
    std::copy(text.begin() + static_cast<std::ptrdiff_t>(complete), text.end(), carried.bytes.begin());
    text.resize(complete);
    const std::wstring wide = windows::WideFromUtf8(text);
    DWORD mode = 0;
    if (GetConsoleMode(output, &mode) != 0) return WriteConsoleText(output, wide);
    const UINT consoleCodePage = GetConsoleOutputCP();
    return WriteBytes(output, InCodePage(wide, consoleCodePage != 0 ? consoleCodePage : GetACP()));
  } catch (...) {
    return ERROR_NOT_ENOUGH_MEMORY;
  }
}

bool StandardStreamWritesTo(StandardStream stream, const FileIdentity& identity) noexcept {
  // A pipe or a console has no file identity, and so is no output file.
  BY_HANDLE_FILE_INFORMATION information{};
  if (GetFileInformationByHandle(HandleOf(stream), &information) == 0) return false;
  const FileIdentity writesTo{
      .volume = information.dwVolumeSerialNumber,
      .index = (static_cast<std::uint64_t>(information.nFileIndexHigh) << 32) | information.nFileIndexLow};
  return writesTo == identity;
}

void OccupyClosedStandardStreams() noexcept {
  // A Windows handle the program opens never becomes a standard handle by its number.
}

// Windows error codes are the codes of the I/O error table itself.
EInOutError InOutErrorFromSystem(int systemError) {
  EInOutError error(InOutErrorMessage(systemError));
  error.SetCause(SystemCause(systemError));
  return error;
}

}  // namespace torvexa
