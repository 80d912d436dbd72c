// The program's error objects. Each carries the class name and the message the user sees and the
// code address it was raised from; they are raised at the failing call and reported once, at the
// top of the program.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <utility>

#include "errors/cause.hpp"

namespace torvexa {

class Error : public std::exception {
 public:
  Error(std::string_view className, std::string message);

  [[nodiscard]] std::string_view ClassName() const noexcept { return className_; }
  [[nodiscard]] const std::string& Message() const noexcept { return message_; }
  [[nodiscard]] const char* what() const noexcept override { return message_.c_str(); }

  // A line for the user after the report, such as where a backup was kept; empty when none.
  [[nodiscard]] const std::string& Postscript() const noexcept { return postscript_; }
  void SetPostscript(std::string line) { postscript_ = std::move(line); }

  // Why it failed, for the cause line; unknown when the raise site could not say.
  [[nodiscard]] const Cause& GetCause() const noexcept { return cause_; }
  void SetCause(Cause cause) { cause_ = std::move(cause); }

  // Address of the instruction that raised the error; 0 when unknown.
  [[nodiscard]] std::uintptr_t RaiseAddress() const noexcept { return raiseAddress_; }
  void SetRaiseAddress(const void* address) noexcept;

 private:
  std::string_view className_;
  std::string message_;
  std::string postscript_;
  Cause cause_;
  std::uintptr_t raiseAddress_ = 0;
};

#define TORVEXA_ERROR_CLASS(Name)                                            \
  class Name final : public Error {                                          \
   public:                                                                   \
    explicit Name(std::string message) : Error(#Name, std::move(message)) {} \
  }

TORVEXA_ERROR_CLASS(EFOpenError);
TORVEXA_ERROR_CLASS(EReadError);
TORVEXA_ERROR_CLASS(EStreamError);
TORVEXA_ERROR_CLASS(EFCreateError);
TORVEXA_ERROR_CLASS(EWriteError);
TORVEXA_ERROR_CLASS(EInOutError);
TORVEXA_ERROR_CLASS(EOutOfMemory);

#undef TORVEXA_ERROR_CLASS

// `error`, marked as raised at `address`.
template <class E>
E RaisedFrom(E error, const void* address) noexcept {
  error.SetRaiseAddress(address);
  return error;
}

// Throws an E built from `args`, stamped with the caller's address, so the report can point at
// the call that failed. Kept out of line: the return address must belong to the raising caller.
template <class E, class... Args>
[[noreturn, gnu::noinline]] void Raise(Args&&... args) {
  // The return address lies just past the call; one byte back is inside the call instruction.
  throw RaisedFrom(E(std::forward<Args>(args)...), static_cast<const char*>(__builtin_return_address(0)) - 1);
}

// As Raise(), with its cause.
template <class E>
[[noreturn, gnu::noinline]] void RaiseWithCause(Cause cause, std::string message) {
  E error(std::move(message));
  error.SetCause(std::move(cause));
  throw RaisedFrom(std::move(error), static_cast<const char*>(__builtin_return_address(0)) - 1);
}

// As RaiseWithCause(), with a line for the user after the report.
template <class E>
[[noreturn, gnu::noinline]] void RaiseWithPostscript(std::string postscript, Cause cause,
                                                     std::string message) {
  E error(std::move(message));
  error.SetPostscript(std::move(postscript));
  error.SetCause(std::move(cause));
  throw RaisedFrom(std::move(error), static_cast<const char*>(__builtin_return_address(0)) - 1);
}

// The errors most raise sites share, each stamped with the caller's address as Raise() does:
// EFCreateError "Cannot create file <path>", EFOpenError "Cannot open file <path>", EWriteError
// "Stream write error" and EReadError "Stream read error".
[[noreturn, gnu::noinline]] void RaiseCannotCreate(std::string_view path, Cause cause);
[[noreturn, gnu::noinline]] void RaiseCannotOpen(std::string_view path, Cause cause);
[[noreturn, gnu::noinline]] void RaiseWriteError(Cause cause);
[[noreturn, gnu::noinline]] void RaiseReadError(Cause cause);

// Messages shared by several raise sites.
inline constexpr std::string_view kStreamReadError = "Stream read error";
inline constexpr std::string_view kStreamWriteError = "Stream write error";
inline constexpr std::string_view kStreamOutOfMemory = "Out of memory while expanding memory stream";
inline constexpr std::string_view kOutOfMemory = "Out of memory";

[[nodiscard]] std::string CannotOpenFileMessage(std::string_view path);
[[nodiscard]] std::string CannotCreateFileMessage(std::string_view path);

// The line after the report when an output could not be put back as it was and its backup was
// kept: the backup holds the output's old content, or, for a file rewritten in place, its new,
// reversed content, which the program turns back into the old.
[[nodiscard]] std::string BackupKeptLine(std::string_view backupPath, bool holdsNewContent);

// The text of an I/O error code as the console reports it ("Disk full", "I/O error 105", ...).
[[nodiscard]] std::string InOutErrorMessage(int code);

// "I/O error N": the text of a code the table has no entry for.
[[nodiscard]] std::string NumberedInOutErrorMessage(int code);

// I/O error code for standard output that cannot be opened for text output.
inline constexpr int kInOutStandardOutputUnusable = 105;

}  // namespace torvexa
