// Small text helpers shared by the parsers. Pure functions, any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace murn {

// trimSpace below for text that starts or ends with a byte white space may start or end with.
std::string_view trimSpaceAtEnds(std::string_view s);

// Removes leading and trailing white space: the ASCII spaces (" \t\n\v\f\r") and the Unicode
// white-space characters in their UTF-8 form (U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028,
// U+2029, U+202F, U+205F, U+3000). Invalid UTF-8 is left alone.
inline std::string_view trimSpace(std::string_view s) {
  // Nothing to trim where the first byte starts no white space and the last ends none: the common
  // case, answered here for the many lines and names of a subscription. White space starts with
  // an ASCII space or 0xC2, 0xE1, 0xE2 or 0xE3, and ends with an ASCII space or a byte from 0x80 to
  // 0xBF.
  if (s.empty()) return s;
  auto first = static_cast<unsigned char>(s.front());
  auto last = static_cast<unsigned char>(s.back());
  if (first > ' ' && first != 0xC2 && (first < 0xE1 || first > 0xE3) && last > ' ' &&
      (last < 0x80 || last > 0xBF)) {
    return s;
  }
  return trimSpaceAtEnds(s);
}

// ASCII letters lowered; every other byte unchanged.
std::string toLowerAscii(std::string_view s);

// Same length and the same bytes once ASCII letters are lowered (header names, file names).
bool equalsNoCase(std::string_view a, std::string_view b);

// Two lowercase hexadecimal digits per byte, in order.
std::string hexLower(std::string_view bytes);

// The parts of `list` between `sep` characters, in order, empty parts left out (a PATH value).
// They are views into `list`: keep the text alive while they are used.
std::vector<std::string_view> splitNonEmpty(std::string_view list, char sep);

// Text from outside for the page: control characters other than line breaks and tabs left out
// ("\r\n" becomes "\n"), white space trimmed at both ends, then cut to at most `maxBytes` bytes
// at the start of a UTF-8 character, so that a cut never splits one.
std::string plainText(std::string_view s, size_t maxBytes);

}  // namespace murn
