/*
 * Converts between UTF-8 and UTF-16 in two passes: the first call measures, the second fills a
 * string of that size.
 */
#include "os/win32_api.h"

#include <climits>

namespace murn {

std::optional<std::wstring> u16(std::string_view text) {
  if (text.find('\0') != std::string_view::npos || text.size() > INT_MAX) return std::nullopt;
  // MultiByteToWideChar fails on a length of 0, so empty text is answered here.
  if (text.empty()) return std::wstring();
  int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

std::string u8(std::wstring_view text) {
  // Text too long for an int length gives an empty string, the same as empty input.
  if (text.empty() || text.size() > INT_MAX) return std::string();
  int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                              nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n,
                      nullptr, nullptr);
  return out;
}

}  // namespace murn
