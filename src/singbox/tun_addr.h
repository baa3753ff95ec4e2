// The address of the TUN interface in mode "tun": the first of a fixed list of private /30
// networks that no network of the machine overlaps. Called by the connect sequence with no lock
// held; it only reads the interface list and takes no lock. Any thread; it cannot fail.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace murn {

// In order of preference. The first is also the configuration's fallback when it is given none.
inline constexpr std::array<std::string_view, 5> tunCandidates = {
    "172.23.199.1/30", "10.233.79.1/30", "172.27.91.1/30", "10.211.53.1/30", "172.30.143.1/30",
};

// The choice over the machine's real interface addresses (interfaceAddrs()); an empty list when
// they cannot be listed.
std::string pickTunAddr();

// The choice over the given interface entries, each "address/prefix" text. A candidate collides
// with an entry when the candidate's network holds the entry's address, or the entry's network
// holds the candidate's network address. Entries that are not IPv4 "address/prefix" are passed
// over. When every candidate collides, the first one is returned.
std::string pickTunAddrFrom(const std::vector<std::string>& interfaceAddrs);

}  // namespace murn
