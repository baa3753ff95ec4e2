// The three system proxy values the program sets on a connect and gives back on a disconnect
// (ProxyEnable, ProxyServer and ProxyOverride under the Internet Settings key), as the real-core
// tests read and write them.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

#include "util/result.h"

namespace murn::test {

struct ProxyValues {
  uint32_t enable = 0;
  std::string server, override;
  bool operator==(const ProxyValues&) const = default;
};

// Values a user may have before the program runs, to be found again after a disconnect.
inline const ProxyValues userProxyValues{1, "10.9.8.7:3128", "intranet.example;<local>"};

// The current values; zero and empty where the key or a value is missing.
ProxyValues readProxyValues();
// Sets all three, creating the key where it is missing.
Status writeProxyValues(const ProxyValues& v);

void PrintTo(const ProxyValues& v, std::ostream* os);

}  // namespace murn::test
