#include "util/proxy_env.h"

#include <charconv>
#include <cstdint>
#include <optional>

#include "util/strings.h"
#include "util/url.h"

namespace murn {
namespace {

std::optional<uint32_t> ipv4(std::string_view s) {
  uint32_t out = 0;
  for (int part = 0; part < 4; ++part) {
    unsigned v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || p == s.data() || v > 255) return std::nullopt;
    out = out << 8 | v;
    s.remove_prefix(size_t(p - s.data()));
    if (part < 3) {
      if (s.empty() || s[0] != '.') return std::nullopt;
      s.remove_prefix(1);
    }
  }
  if (!s.empty()) return std::nullopt;
  return out;
}

bool isLoopback(std::string_view host) {
  if (host == "localhost" || host == "::1" || host.ends_with(".localhost")) return true;
  auto ip = ipv4(host);
  return ip && (*ip >> 24) == 127;
}

bool entryMatches(std::string_view entry, std::string_view host, std::string_view port) {
  if (entry == "*") return true;
  // An entry may carry a port: "name:80", "[::1]:80"; a bare IPv6 literal has several colons.
  std::string_view entryPort;
  if (entry.front() == '[') {
    if (size_t close = entry.find("]:"); close != std::string_view::npos) {
      entryPort = entry.substr(close + 2);
      entry = entry.substr(0, close + 1);
    }
  } else if (size_t colon = entry.find(':');
             colon != std::string_view::npos && entry.rfind(':') == colon) {
    entryPort = entry.substr(colon + 1);
    entry = entry.substr(0, colon);
  }
  if (entry.size() >= 2 && entry.front() == '[' && entry.back() == ']') {
    entry = entry.substr(1, entry.size() - 2);
  }
  if (!entryPort.empty() && entryPort != port) return false;
  if (size_t slash = entry.find('/'); slash != std::string_view::npos) {
    auto net = ipv4(entry.substr(0, slash));
    auto ip = ipv4(host);
    unsigned bits = 0;
    std::string_view b = entry.substr(slash + 1);
    auto [p, ec] = std::from_chars(b.data(), b.data() + b.size(), bits);
    if (!net || !ip || ec != std::errc() || p != b.data() + b.size() || bits > 32) return false;
    uint32_t mask = bits == 0 ? 0 : ~uint32_t(0) << (32 - bits);
    return (*net & mask) == (*ip & mask);
  }
  if (entry.starts_with("*.")) entry.remove_prefix(1);
  if (entry.starts_with(".")) entry.remove_prefix(1);
  if (entry.empty()) return false;
  if (host == entry) return true;
  return host.size() > entry.size() && host.ends_with(entry) &&
         host[host.size() - entry.size() - 1] == '.';
}

}  // namespace

std::string proxyForUrl(const ProxyEnv& env, std::string_view url) {
  auto u = parseUrl(url);
  if (!u || u->hostname.empty()) return "";
  std::string host = toLowerAscii(u->hostname);
  if (isLoopback(host)) return "";
  std::string port = u->port;
  if (port.empty()) port = u->scheme == "https" ? "443" : "80";

  std::string_view list = env.noProxy;
  while (!list.empty()) {
    size_t comma = list.find(',');
    std::string entry = toLowerAscii(trimSpace(list.substr(0, comma)));
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    if (!entry.empty() && entryMatches(entry, host, port)) return "";
  }

  std::string_view proxy = trimSpace(u->scheme == "https" ? env.httpsProxy : env.httpProxy);
  if (proxy.empty()) return "";
  if (proxy.find("://") != std::string_view::npos && !proxy.starts_with("http://")) {
    return std::string(proxy);
  }
  if (proxy.starts_with("http://")) proxy.remove_prefix(7);
  if (size_t slash = proxy.find('/'); slash != std::string_view::npos) {
    proxy = proxy.substr(0, slash);
  }
  return std::string(proxy);
}

}  // namespace murn
