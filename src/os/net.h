// The machine's network facts: its interface addresses and IPv4 name lookup through the operating
// system's resolver (getaddrinfo / GetAddrInfoW). Free functions without state; any thread.
#pragma once

#include <string>
#include <vector>

#include "util/result.h"

namespace murn {

// Every unicast address of every interface as "address/prefix" text ("192.168.1.20/24",
// "fe80::1/64"), IPv4 and IPv6, in the system's order. Empty when the listing fails.
std::vector<std::string> interfaceAddrs();

// The IPv4 addresses of `host` in dotted decimal, in the resolver's order, duplicates removed.
// Blocks for as long as the resolver takes: callers that need a deadline run it on a thread of
// its own. On failure: the resolver's own message (gai_strerror / FormatMessageW text).
[[nodiscard]] Result<std::vector<std::string>> lookupIPv4(const std::string& host);

}  // namespace murn
