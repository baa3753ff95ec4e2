// The one door to the Windows headers, with the text conversions of the platform layer. Only
// *_win32.cc files include it, and no file includes <windows.h> or <winsock2.h> but through it
// (narrower SDK headers such as <bcrypt.h> or <iphlpapi.h> come after it). Text is UTF-8 everywhere
// else; it becomes UTF-16 here, right before a W function. Pure functions; any thread.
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

// Winsock 2 must come before <windows.h>, or the old <winsock.h> declarations clash with it.
#include <winsock2.h>
// after winsock2.h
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

// The system's description of a status (FormatMessageW, UTF-8, without the trailing line break),
// looked up in `module`'s message table first when one is given; "" when neither has a text.
// sysError (os/sys_error.h) is the usual way in; this is for callers with a table of their own.
std::string systemText(unsigned long code, HMODULE module = nullptr);

}  // namespace murn
