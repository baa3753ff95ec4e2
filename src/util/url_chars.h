// The byte classes of URLs, shared by the URL reader (util/url.h) and the share-link reader's quick
// path, which must agree with it byte for byte. Pure, any thread.
#pragma once

#include <string_view>

namespace murn {

// The value of each byte as a hexadecimal digit; -1 for the bytes that are none.
struct HexDigits {
  signed char value[256] = {};
  constexpr HexDigits() {
    for (int c = 0; c < 256; ++c) {
      int digit = c >= '0' && c <= '9'   ? c - '0'
                  : c >= 'a' && c <= 'f' ? c - 'a' + 10
                  : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                         : -1;
      value[c] = static_cast<signed char>(digit);
    }
  }
};
inline constexpr HexDigits hexDigits;

// The value of a hexadecimal digit; -1 for any other byte.
constexpr int hexValue(char c) {
  return hexDigits.value[static_cast<unsigned char>(c)];
}

// The escape "%XY" that starts at `s[i]` is whole and its two digits are hexadecimal.
constexpr bool validEscapeAt(std::string_view s, size_t i) {
  return i + 2 < s.size() && (hexValue(s[i + 1]) | hexValue(s[i + 2])) >= 0;
}

// "" or ':' followed by digits only: what may follow a host name.
constexpr bool validOptionalPort(std::string_view p) {
  if (p.empty()) return true;
  if (p[0] != ':') return false;
  for (char c : p.substr(1)) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

constexpr bool isAsciiAlnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// A table of the bytes that are ASCII letters, digits, every byte of a multi-byte UTF-8 character,
// or one of `others`.
struct UrlByteSet {
  bool in[256] = {};
  constexpr explicit UrlByteSet(std::string_view others) {
    for (int c = 0; c < 256; ++c) in[c] = c >= 0x80 || isAsciiAlnum(static_cast<char>(c));
    for (char c : others) in[static_cast<unsigned char>(c)] = true;
  }
  constexpr bool has(char c) const { return in[static_cast<unsigned char>(c)]; }
  // This set without `c`.
  constexpr UrlByteSet without(char c) const {
    UrlByteSet less = *this;
    less.in[static_cast<unsigned char>(c)] = false;
    return less;
  }
};

// The bytes that may stand unescaped in a host name: the unreserved ones, the sub-delimiters, ':'
// and brackets for IPv6 literals, and every byte of a multi-byte UTF-8 name.
inline constexpr UrlByteSet urlHostBytes("-._~!$&'()*+,;=:[]<>\"");
// The bytes that may stand in a user info (escapes included).
inline constexpr UrlByteSet urlUserInfoBytes("-._:~!$&'()*+,;=%@");

}  // namespace murn
