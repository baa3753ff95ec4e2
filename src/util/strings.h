// Small text helpers shared by the parsers. Pure functions, any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace murn {

// trimSpace below for text that starts or ends with something other than a printable ASCII byte.
std::string_view trimSpaceAtEnds(std::string_view s);

// Removes leading and trailing white space: the ASCII spaces (" \t\n\v\f\r") and the Unicode
// white-space characters in their UTF-8 form (U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028,
// U+2029, U+202F, U+205F, U+3000). Invalid UTF-8 is left alone.
inline std::string_view trimSpace(std::string_view s) {
  // Text that starts and ends with a printable ASCII byte has nothing to trim: the common case,
  // answered here for the many lines of a subscription.
  auto printable = [](char c) { return c > ' ' && c < '\x7f'; };
  if (!s.empty() && printable(s.front()) && printable(s.back())) return s;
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

}  // namespace murn
