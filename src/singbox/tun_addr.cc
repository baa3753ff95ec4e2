/*
 * Parses the interface entries once, then walks the candidates in order and returns the text of
 * the first that overlaps none of them.
 */
#include "singbox/tun_addr.h"

#include <cstdint>
#include <optional>

#include "os/net.h"
#include "util/ip.h"

namespace murn {
namespace {

bool collides(const IPv4Net& candidate, const IPv4Net& iface) {
  return candidate.contains(iface.addr) || iface.contains(candidate.network());
}

}  // namespace

std::string pickTunAddrFrom(const std::vector<std::string>& interfaceAddrs) {
  std::vector<IPv4Net> ifaces;
  for (const std::string& entry : interfaceAddrs) {
    if (std::optional<IPv4Net> n = parseIPv4Net(entry)) ifaces.push_back(*n);
  }
  for (std::string_view text : tunCandidates) {
    std::optional<IPv4Net> candidate = parseIPv4Net(text);
    bool free = true;
    for (const IPv4Net& iface : ifaces) {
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
