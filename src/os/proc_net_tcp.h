// Reading the kernel's tables of TCP sockets in the text form of /proc/net/tcp and tcp6: the owner
// uid of one connection, the owners of the listeners on a loopback port, and a process's uid from
// /proc/<pid>/status. Pure text work; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace murn {

// An IPv4 endpoint as the socket API holds it: the address and the port in network byte order.
struct RawEndpoint {
  uint32_t addr = 0;
  uint16_t port = 0;
};

// The uid column of the row whose local address is `local` and remote address is `remote`
// (in the table, addresses are the 32-bit value in the machine's own byte order and ports are in
// host order, both in hexadecimal: "0100007F:45D6" on a little-endian machine for
// 127.0.0.1:17878). nullopt when there is no such row.
std::optional<uint32_t> tcpOwnerUid(std::string_view table, RawEndpoint local, RawEndpoint remote);

// The uid column of every listening row (state 0A) of `table` (/proc/net/tcp or /proc/net/tcp6)
// whose socket takes connections to 127.0.0.1:`hostPort`: bound to 127.0.0.1 or 0.0.0.0, or in
// tcp6 to ::, ::ffff:0.0.0.0 or ::ffff:127.0.0.1 (a dual-stack socket takes IPv4 connections
// too). Addresses are read in the machine's own byte order, as the kernel writes them.
std::vector<uint32_t> loopbackListenerUids(std::string_view table, uint16_t hostPort);

// The effective uid from a "/proc/<pid>/status" text (its "Uid:" line, second number).
std::optional<uint32_t> statusEffectiveUid(std::string_view status);

}  // namespace murn
