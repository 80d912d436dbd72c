#include "errors/errors.hpp"

namespace torvexa {

Error::Error(std::string_view className, std::string message)
    : className_(className), message_(std::move(message)) {}

void Error::SetRaiseAddress(const void* address) noexcept {
  raiseAddress_ = reinterpret_cast<std::uintptr_t>(address);
}

std::string CannotOpenFileMessage(std::string_view path) { return "Cannot open file " + std::string(path); }

std::string CannotCreateFileMessage(std::string_view path) {
  return "Cannot create file " + std::string(path);
}

namespace {

template <class E>
[[noreturn]] void Throw(std::string message, Cause cause, const void* returnAddress) {
  E error(std::move(message));
  error.SetCause(std::move(cause));
  throw RaisedFrom(std::move(error), static_cast<const char*>(returnAddress) - 1);
}

}  // namespace

void RaiseCannotCreate(std::string_view path, Cause cause) {
  Throw<EFCreateError>(CannotCreateFileMessage(path), std::move(cause), __builtin_return_address(0));
}

void RaiseCannotOpen(std::string_view path, Cause cause) {
  Throw<EFOpenError>(CannotOpenFileMessage(path), std::move(cause), __builtin_return_address(0));
}

void RaiseWriteError(Cause cause) {
  Throw<EWriteError>(std::string(kStreamWriteError), std::move(cause), __builtin_return_address(0));
}

void RaiseReadError(Cause cause) {
  Throw<EReadError>(std::string(kStreamReadError), std::move(cause), __builtin_return_address(0));
}

std::string BackupKeptLine(std::string_view backupPath, bool holdsNewContent) {
  return std::string(holdsNewContent ? "Sicherung der neuen Fassung: \""
                                     : "Sicherung der alten Fassung: \"") +
         std::string(backupPath) + "\"";
}

// Codes without a wording of their own fall through to the numbered form, so 7 gives "I/O error 7"
// and no code yields an empty message.
std::string InOutErrorMessage(int code) {
  switch (code) {
    case 2:
      return "File not found";
    case 3:
      return "Invalid filename";
    case 4:
      return "Too many open files";
    case 5:
      return "File access denied";
    case 100:
      return "Read beyond end of file";
    case 101:
      return "Disk full";
    case 106:
      return "Invalid numeric input";
    default:
      return NumberedInOutErrorMessage(code);
  }
}

std::string NumberedInOutErrorMessage(int code) { return "I/O error " + std::to_string(code); }

}  // namespace torvexa
