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

}  // namespace murn
