// Reading IP address literals as text, without the operating system: dotted-decimal IPv4 (exactly
// four decimal parts 0-255, no leading zeros) and IPv6 text (hex groups, at most one "::", an
// optional dotted IPv4 tail; no brackets and no zone). Pure functions, any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace murn {

// The address as a host-order number (1.2.3.4 -> 0x01020304); nullopt when `s` is not IPv4 text.
std::optional<uint32_t> parseIPv4(std::string_view s);

// An IPv4 network written "a.b.c.d/n", n from 0 to 32 in at most two digits. `addr` is the
// address as written, host bits included.
struct IPv4Net {
  uint32_t addr = 0;
  uint32_t mask = 0;

  uint32_t network() const { return addr & mask; }
  bool contains(uint32_t a) const { return (a & mask) == network(); }
};

// nullopt for anything that is not IPv4 "address/prefix" (IPv6, no prefix, junk).
std::optional<IPv4Net> parseIPv4Net(std::string_view s);

bool isIPv6Literal(std::string_view s);

// IPv4 dotted or IPv6 text.
inline bool isIPLiteral(std::string_view s) {
  return parseIPv4(s) || isIPv6Literal(s);
}

}  // namespace murn
