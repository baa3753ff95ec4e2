// Fixed values shared by several units: the core's local mixed port, which the configuration opens
// and the system proxy points at; the connectivity probe used both by the core's URL test and by
// the latency check after a connect; and the data check, an address that serves dataCheckBytes
// bytes, fetched whole through the core to tell a server that carries data from one that only
// answers. Constants only.
#pragma once

#include <cstdint>

namespace murn {

inline constexpr int proxyPort = 2080;
inline constexpr const char* probeURL = "https://www.gstatic.com/generate_204";
inline constexpr int64_t dataCheckBytes = 65536;
inline constexpr const char* dataCheckURL = "https://speed.cloudflare.com/__down?bytes=65536";

}  // namespace murn
