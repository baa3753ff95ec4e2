/*
 * Scans address text from left to right and refuses it as soon as a part breaks the form.
 * parseIPv4 is the base: parseIPv4Net hands it the text before the slash and isIPv6Literal a
 * dotted tail, so the rules for decimal parts live in one place. No state is kept between calls.
 */
#include "util/ip.h"

#include <cctype>

namespace murn {

std::optional<uint32_t> parseIPv4(std::string_view s) {
  uint32_t addr = 0;
  int parts = 0;
  size_t i = 0;
  while (parts < 4) {
    size_t start = i;
    uint32_t part = 0;
    // Stops after three digits, so `part` is at most 999 and cannot overflow; a fourth digit then
    // fails the dot or end check.
    while (i < s.size() && s[i] >= '0' && s[i] <= '9' && i - start < 3) {
      part = part * 10 + uint32_t(s[i] - '0');
      ++i;
    }
    size_t len = i - start;
    if (len == 0 || part > 255 || (len > 1 && s[start] == '0')) return std::nullopt;
    addr = (addr << 8) | part;
    ++parts;
    if (parts < 4) {
      if (i >= s.size() || s[i] != '.') return std::nullopt;
      ++i;
    }
  }
  if (i != s.size()) return std::nullopt;
  return addr;
}

std::optional<IPv4Net> parseIPv4Net(std::string_view s) {
  size_t slash = s.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  std::optional<uint32_t> addr = parseIPv4(s.substr(0, slash));
  std::string_view bits = s.substr(slash + 1);
  if (!addr || bits.empty() || bits.size() > 2) return std::nullopt;
  int prefix = 0;
  for (char c : bits) {
    if (c < '0' || c > '9') return std::nullopt;
    prefix = prefix * 10 + (c - '0');
  }
  if (prefix > 32) return std::nullopt;
  // Shifting a 32-bit value by 32 is undefined, so prefix 0 gets its mask directly; 24 gives
  // 0xFFFFFF00.
  uint32_t mask = prefix == 0 ? 0 : ~uint32_t(0) << (32 - prefix);
  return IPv4Net{*addr, mask};
}

bool isIPv6Literal(std::string_view s) {
  if (s.empty()) return false;
  int groups = 0;         // 16-bit groups written out
  bool ellipsis = false;  // "::" seen
  size_t i = 0;
  if (s.starts_with("::")) {
    ellipsis = true;
    i = 2;
    if (i == s.size()) return true;
  }
  while (i < s.size()) {
    // Up to five hex digits are taken, so that an overlong group is seen and refused below.
    size_t start = i;
    while (i < s.size() && std::isxdigit(static_cast<unsigned char>(s[i])) && i - start < 5) ++i;
    size_t len = i - start;
    if (i < s.size() && s[i] == '.') {
      // A dotted IPv4 tail stands for the last two groups.
      if (!parseIPv4(s.substr(start))) return false;
      groups += 2;
      i = s.size();
      break;
    }
    if (len == 0 || len > 4) return false;
    ++groups;
    if (i == s.size()) break;
    if (s[i] != ':') return false;
    ++i;
    if (i < s.size() && s[i] == ':') {
      if (ellipsis) return false;
      ellipsis = true;
      ++i;
      if (i == s.size()) break;
    } else if (i == s.size()) {
      return false;  // a single trailing ":"
    }
  }
  return ellipsis ? groups < 8 : groups == 8;
}

}  // namespace murn
