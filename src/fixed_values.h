// Fixed values shared by several units: the core's local mixed port, which the configuration opens
// and the system proxy points at, and the connectivity probe used both by the core's URL test and
// by the latency check after a connect. Constants only.
#pragma once

namespace murn {

inline constexpr int proxyPort = 2080;
inline constexpr const char* probeURL = "https://www.gstatic.com/generate_204";

}  // namespace murn
