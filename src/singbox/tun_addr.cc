#include "singbox/tun_addr.h"

#include <cstdint>
#include <optional>

#include "os/net.h"
#include "util/ip.h"

namespace murn {
namespace {

struct Net {
  uint32_t addr;  // the address as written
  uint32_t mask;

  uint32_t network() const { return addr & mask; }
  bool contains(uint32_t a) const { return (a & mask) == network(); }
};

// "a.b.c.d/n" with n from 0 to 32; anything else (IPv6, no prefix, junk) gives nullopt.
std::optional<Net> parseCidr(std::string_view text) {
  size_t slash = text.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  std::optional<uint32_t> addr = parseIPv4(text.substr(0, slash));
  std::string_view bits = text.substr(slash + 1);
  if (!addr || bits.empty() || bits.size() > 2) return std::nullopt;
  int prefix = 0;
  for (char c : bits) {
    if (c < '0' || c > '9') return std::nullopt;
    prefix = prefix * 10 + (c - '0');
  }
  if (prefix > 32) return std::nullopt;
  uint32_t mask = prefix == 0 ? 0 : ~uint32_t(0) << (32 - prefix);
  return Net{*addr, mask};
}

bool collides(const Net& candidate, const Net& iface) {
  return candidate.contains(iface.addr) || iface.contains(candidate.network());
}

}  // namespace

std::string pickTunAddrFrom(const std::vector<std::string>& interfaceAddrs) {
  std::vector<Net> ifaces;
  for (const std::string& entry : interfaceAddrs) {
    if (std::optional<Net> n = parseCidr(entry)) ifaces.push_back(*n);
  }
  for (std::string_view text : tunCandidates) {
    std::optional<Net> candidate = parseCidr(text);
    bool free = true;
    for (const Net& iface : ifaces) {
      if (collides(*candidate, iface)) {
        free = false;
        break;
      }
    }
    if (free) return std::string(text);
  }
  return std::string(tunCandidates[0]);
}

std::string pickTunAddr() {
  return pickTunAddrFrom(interfaceAddrs());
}

}  // namespace murn
