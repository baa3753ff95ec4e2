// The Windows headers and the text conversions of the platform layer. Only *_win32.cc files include
// this header. Text is UTF-8 everywhere else; it becomes UTF-16 here, right before a W function.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef UNICODE
#define UNICODE
#endif
#ifndef _UNICODE
#define _UNICODE
#endif

#include <windows.h>

#include <optional>
#include <string>
#include <string_view>

namespace murn {

// UTF-8 to UTF-16; c_str() of the result is the NUL-terminated text a W function takes. A text that
// holds a NUL character (or is longer than 2 GiB) cannot be passed that way and gives nullopt.
// Invalid UTF-8 becomes U+FFFD.
std::optional<std::wstring> u16(std::string_view text);

// UTF-16 to UTF-8; unpaired surrogates become U+FFFD.
std::string u8(std::wstring_view text);

}  // namespace murn
