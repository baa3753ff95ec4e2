// Reading the kernel's table of IPv4 TCP sockets in the text form of /proc/net/tcp: the owner uid
// of one connection, and a process's uid from /proc/<pid>/status. Pure text work; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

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

// The effective uid from a "/proc/<pid>/status" text (its "Uid:" line, second number).
std::optional<uint32_t> statusEffectiveUid(std::string_view status);

}  // namespace murn
