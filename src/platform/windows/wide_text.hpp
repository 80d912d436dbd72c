// Names inside the program are UTF-8; Windows takes and gives them as UTF-16. The conversions
// carry every name NTFS can hold, a lone surrogate included (encoded as its own three bytes, as
// WTF-8 does), so that a name read from the command line opens the very file it names.
#pragma once

#include <string>
#include <string_view>

namespace torvexa::windows {

[[nodiscard]] std::wstring WideFromUtf8(std::string_view text);
[[nodiscard]] std::string Utf8FromWide(std::wstring_view text);

// The length of the longest start of `text` that holds only whole UTF-8 sequences; what follows
// is the beginning of a character still to come.
[[nodiscard]] std::size_t CompleteUtf8Prefix(std::string_view text) noexcept;

// `path` as the wide calls take it: its full form (GetFullPathNameW, from the working directory
// for a relative name) with the \\?\ prefix, which lifts the usual limit of 260 characters on
// every Windows version without any system setting, however long the name as typed. A device
// name such as NUL, COM1 or aux.txt takes the device form the system gives it, \\.\NUL.
[[nodiscard]] std::wstring SystemPath(const std::string& path);

// The path already has a form the wide calls take as it is: \\?\, \\.\ or the system's own \??\.
// GetFullPathNameW would take a \??\ path for one below the current drive's root.
[[nodiscard]] bool HasSystemPrefix(std::wstring_view path) noexcept;

// A system path as the user writes it: without the \\?\ prefix the system adds.
[[nodiscard]] std::wstring WithoutLongPrefix(std::wstring path);

}  // namespace torvexa::windows
