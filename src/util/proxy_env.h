// Which proxy the standard environment variables name for a URL. Pure, any thread; the HTTP
// client implementations read the variables and ask here.
//   - "https" URLs use HTTPS_PROXY, everything else HTTP_PROXY (upper case preferred, then lower);
//   - NO_PROXY is a comma list: "*" matches every host; "name" or ".name" matches that name and
//     its subdomains; an IP literal matches itself, "a.b.c.d/n" a range; an entry with ":port"
//     matches that port only;
//   - loopback hosts ("localhost", 127.0.0.0/8, "::1") are never sent through a proxy.
#pragma once

#include <string>
#include <string_view>

namespace murn {

struct ProxyEnv {
  std::string httpProxy;   // HTTP_PROXY / http_proxy
  std::string httpsProxy;  // HTTPS_PROXY / https_proxy
  std::string noProxy;     // NO_PROXY / no_proxy
};

// The proxy for `url` as "host:port" (a leading "http://" and any path removed), or "" for a
// direct connection. Values naming another proxy scheme ("socks5://…") are returned unchanged.
std::string proxyForUrl(const ProxyEnv& env, std::string_view url);

// Whether `url` takes its proxy from HTTPS_PROXY (true) or from HTTP_PROXY.
bool usesHttpsProxy(std::string_view url);

// What the user is told when `value`, the proxy that the environment variable `variable` names,
// has a form a client that speaks only to HTTP proxies cannot use ("socks5://…", "https://…"):
// which variable, what it holds, and the form that works. The user's proxy is never gone around.
std::string httpProxyOnlyText(std::string_view variable, std::string_view value);

}  // namespace murn
