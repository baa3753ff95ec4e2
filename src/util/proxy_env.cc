/*
 * Decides whether a URL goes through a proxy, and through which one. proxyForUrl splits the URL,
 * lowers the host, answers loopback hosts at once and then tries the NO_PROXY entries in turn,
 * where the first match settles it. Only after that is the proxy value picked by scheme and cut
 * down. An empty result means a direct connection, also for a URL that cannot be parsed.
 */
#include "util/proxy_env.h"

#include <cstdint>
#include <optional>

#include "util/ip.h"
#include "util/strings.h"
#include "util/url.h"

namespace murn {
namespace {

bool isLoopback(std::string_view host) {
  if (host == "localhost" || host == "::1" || host.ends_with(".localhost")) return true;
  auto ip = parseIPv4(host);
  return ip && (*ip >> 24) == 127;
}

// `entry` must not be empty, since front() is read, and both it and `host` must already be
// lowered, as the comparisons are exact.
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
    // A single colon parts name and port; "name:" leaves the port empty, which matches any port.
    entryPort = entry.substr(colon + 1);
    entry = entry.substr(0, colon);
  }
  if (entry.size() >= 2 && entry.front() == '[' && entry.back() == ']') {
    entry = entry.substr(1, entry.size() - 2);
  }
  if (!entryPort.empty() && entryPort != port) return false;
  if (size_t slash = entry.find('/'); slash != std::string_view::npos) {
    std::optional<IPv4Net> net = parseIPv4Net(entry);
    std::optional<uint32_t> ip = parseIPv4(host);
    return net && ip && net->contains(*ip);
  }
  if (entry.starts_with("*.")) entry.remove_prefix(1);
  if (entry.starts_with(".")) entry.remove_prefix(1);
  // "." and "*." are used up by now; an empty suffix would match any host ending in a dot.
  if (entry.empty()) return false;
  if (host == entry) return true;
  // The dot check keeps "example.com" from matching "badexample.com", while "a.example.com"
  // passes.
  return host.size() > entry.size() && host.ends_with(entry) &&
         host[host.size() - entry.size() - 1] == '.';
}

}  // namespace

bool usesHttpsProxy(std::string_view url) {
  auto u = parseUrl(url);
  return u && u->scheme == "https";
}

std::string httpProxyOnlyText(std::string_view variable, std::string_view value) {
  std::string name(variable);
  return "переменная окружения " + name + " задаёт прокси «" + std::string(value) +
         "», а в Windows программа ходит в сеть только через HTTP-прокси: укажите в " + name +
         " адрес вида http://хост:порт или хост:порт либо уберите эту переменную";
}

std::string proxyForUrl(const ProxyEnv& env, std::string_view url) {
  auto u = parseUrl(url);
  if (!u || u->hostname.empty()) return "";
  std::string host = toLowerAscii(u->hostname);
  if (isLoopback(host)) return "";
  std::string port = u->port;
  // The default port is filled in so that an entry "name:443" also matches an https URL that
  // writes no port.
  if (port.empty()) port = u->scheme == "https" ? "443" : "80";

  std::string_view list = env.noProxy;
  while (!list.empty()) {
    size_t comma = list.find(',');
    std::string entry = toLowerAscii(trimSpace(list.substr(0, comma)));
    // Without a comma the entry was the whole rest, so the list is emptied to end the loop.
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
