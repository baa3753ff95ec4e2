/*
 * Reads and writes the three values through one opened registry key; reading falls back to the
 * defaults, while writing reports the first failure.
 */
#include "support/proxy_values.h"

#include "desktop/system_proxy.h"
#include "os/registry.h"

namespace murn::test {

ProxyValues readProxyValues() {
  ProxyValues v;
  Result<RegKey> key = regOpen(internetSettingsKey, false);
  if (!key) return v;
  v.enable = regGet(*key, "ProxyEnable").number;
  v.server = regGet(*key, "ProxyServer").text;
  v.override = regGet(*key, "ProxyOverride").text;
  return v;
}

Status writeProxyValues(const ProxyValues& v) {
  RegKey key = TRY(regOpen(internetSettingsKey, true));
  // Written one by one: a failure further down leaves the earlier values changed.
  TRY(regSetDWORD(key, "ProxyEnable", v.enable));
  TRY(regSetString(key, "ProxyServer", v.server));
  TRY(regSetString(key, "ProxyOverride", v.override));
  return {};
}

// GoogleTest finds this by argument-dependent lookup and prints the values when a comparison
// fails.
void PrintTo(const ProxyValues& v, std::ostream* os) {
  *os << "{" << v.enable << ", " << v.server << ", " << v.override << "}";
}

}  // namespace murn::test
