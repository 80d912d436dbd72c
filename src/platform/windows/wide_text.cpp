#include "platform/windows/wide_text.hpp"

#include <windows.h>

#include <vector>

namespace torvexa::windows {

std::wstring WideFromUtf8(std::string_view text) {
  std::wstring wide;
  wide.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    const auto lead = static_cast<unsigned char>(text[at]);
    int length = 0;
    char32_t code = 0;
    if (lead < 0x80) {
      length = 1;
      code = lead;
    } else if ((lead & 0xE0) == 0xC0) {
      length = 2;
      code = lead & 0x1FU;
    } else if ((lead & 0xF0) == 0xE0) {
      length = 3;
      code = lead & 0x0FU;
    } else if ((lead & 0xF8) == 0xF0) {
      length = 4;
      code = lead & 0x07U;
    }
    // Length 0 means the byte cannot start a sequence. The bounds test comes first, so a sequence
    // cut off by the end is never read past it.
    bool whole = length != 0 && at + static_cast<std::size_t>(length) <= text.size();
    for (int index = 1; whole && index < length; ++index) {
      const auto next = static_cast<unsigned char>(text[at + static_cast<std::size_t>(index)]);
      if ((next & 0xC0) != 0x80) whole = false;
      code = (code << 6) | (next & 0x3FU);
    }
    // Only one byte is skipped, so a good character right after a broken one is kept: E2 82 41
    // gives U+FFFD twice, then A.
    if (!whole || code > 0x10FFFF) {
      wide.push_back(L'\xFFFD');
      ++at;
      continue;
    }
    at += static_cast<std::size_t>(length);
    // UTF-16 needs a surrogate pair here: U+1F600 leaves 0xF600, which splits into D83D and DE00.
    if (code >= 0x10000) {
      code -= 0x10000;
      wide.push_back(static_cast<wchar_t>(0xD800 + (code >> 10)));
      wide.push_back(static_cast<wchar_t>(0xDC00 + (code & 0x3FF)));
    } else {
      wide.push_back(static_cast<wchar_t>(code));
    }
  }
  return wide;
}

std::string Utf8FromWide(std::wstring_view text) {
  std::string utf8;
  utf8.reserve(text.size());
  for (std::size_t at = 0; at < text.size(); ++at) {
    char32_t code = static_cast<char16_t>(text[at]);
    if (code >= 0xD800 && code < 0xDC00 && at + 1 < text.size()) {
      const char32_t low = static_cast<char16_t>(text[at + 1]);
      if (low >= 0xDC00 && low < 0xE000) {
        code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
        ++at;
      }
    }
    if (code < 0x80) {
      utf8.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
      utf8.push_back(static_cast<char>(0xC0 | (code >> 6)));
      utf8.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
      utf8.push_back(static_cast<char>(0xE0 | (code >> 12)));
      utf8.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
      utf8.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
      utf8.push_back(static_cast<char>(0xF0 | (code >> 18)));
      utf8.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
      utf8.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
      utf8.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
  }
  return utf8;
}

// Returns how many leading bytes can be converted now; WriteStandardStream carries the rest over
// to its next call. Text ending in E2 82 is cut before E2, as that lead needs three bytes and has
// two; with AC added, nothing is held back.
std::size_t CompleteUtf8Prefix(std::string_view text) noexcept {
  // Only the last three bytes can belong to a sequence not yet complete.
  for (std::size_t back = 1; back <= 3 && back <= text.size(); ++back) {
    const auto byte = static_cast<unsigned char>(text[text.size() - back]);
    if ((byte & 0xC0) == 0x80) continue;
    std::size_t length = 1;
    if ((byte & 0xE0) == 0xC0) length = 2;
    if ((byte & 0xF0) == 0xE0) length = 3;
    if ((byte & 0xF8) == 0xF0) length = 4;
    return length > back ? text.size() - back : text.size();
  }
  return text.size();
}

bool HasSystemPrefix(std::wstring_view path) noexcept {
  return path.starts_with(L"\\\\?\\") || path.starts_with(L"\\\\.\\") || path.starts_with(L"\\??\\");
}

std::wstring SystemPath(const std::string& path) {
  std::wstring wide = WideFromUtf8(path);
  if (wide.empty() || HasSystemPrefix(wide)) return wide;
  std::vector<wchar_t> full(wide.size() + MAX_PATH);
  for (;;) {
    const DWORD length =
        GetFullPathNameW(wide.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (length == 0) return wide;
    // On success the length leaves out the terminating null; otherwise it is the size needed, and
    // the loop tries again with a larger buffer.
    if (length < full.size()) {
      const std::wstring absolute(full.data(), length);
      // A device name (NUL, COM1, and aux.txt where the system takes it for AUX) comes back as
      // \\.\NAME, the system's own answer to what is a device: the \\?\ prefix would make it
      // an ordinary file.
      if (HasSystemPrefix(absolute)) return absolute;
      // \\server\share\... takes the \\?\UNC\ form.
      if (absolute.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + absolute.substr(2);
      return L"\\\\?\\" + absolute;
    }
    full.resize(length + 1);
  }
}

std::wstring WithoutLongPrefix(std::wstring path) {
  // Tested before the shorter prefix, which also matches and would leave UNC\server\share instead
  // of \\server\share.
  if (path.starts_with(L"\\\\?\\UNC\\")) return L"\\\\" + path.substr(8);
  if (path.starts_with(L"\\\\?\\")) return path.substr(4);
  return path;
}

}  // namespace torvexa::windows
