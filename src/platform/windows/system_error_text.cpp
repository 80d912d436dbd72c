/*
 * Turns a Windows error code into UTF-8 text without the line break and full stop that system
 * messages end with. English is asked for first, then whatever language the system picks, and the
 * bare number serves when neither gives text.
 */
#include "platform/system_error_text.hpp"

#include <windows.h>

#include <iterator>
#include <string>

#include "platform/windows/wide_text.hpp"

namespace torvexa {

namespace {

std::wstring MessageIn(DWORD systemError, WORD language) {
  wchar_t text[512];
  const DWORD length =
      FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, systemError,
                     language, text, static_cast<DWORD>(std::size(text)), nullptr);
  // A failed lookup returns length 0, which gives an empty string without reading the unset
  // buffer.
  return std::wstring(text, length);
}

}  // namespace

std::string SystemErrorText(int systemError) {
  const auto code = static_cast<DWORD>(systemError);
  std::wstring text = MessageIn(code, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US));
  if (text.empty()) text = MessageIn(code, MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL));
  while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' '))
    text.pop_back();
  if (!text.empty() && text.back() == L'.') text.pop_back();
  if (text.empty()) return "system error " + std::to_string(systemError);
  return windows::Utf8FromWide(text);
}

int LastSystemError() noexcept { return static_cast<int>(GetLastError()); }

}  // namespace torvexa
