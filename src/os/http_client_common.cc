/*
 * Finds response headers and chooses the proxy for a request; requestProxyVariable repeats the
 * order of choices in requestProxy, so the two must change together.
 */
#include "os/http_client.h"
#include "os/paths.h"
#include "util/proxy_env.h"
#include "util/strings.h"

namespace murn {

std::string HttpResponse::header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (equalsNoCase(k, name)) return v;
  }
  return "";
}

std::string requestProxy(const HttpRequest& req) {
  if (req.direct) return "";
  if (!req.proxy.empty()) return req.proxy;
  const ProxyEnv env{envOr("HTTP_PROXY", getEnv("http_proxy")),
                     envOr("HTTPS_PROXY", getEnv("https_proxy")),
                     envOr("NO_PROXY", getEnv("no_proxy"))};
  return proxyForUrl(env, req.url);
}

std::string requestProxyVariable(const HttpRequest& req) {
  if (req.direct || !req.proxy.empty()) return "";
  std::string upper = usesHttpsProxy(req.url) ? "HTTPS_PROXY" : "HTTP_PROXY";
  if (!getEnv(upper).empty()) return upper;
  // Returned even when the lower-case variable is unset too, so a name here does not prove that a
  // proxy is used.
  return toLowerAscii(upper);
}

}  // namespace murn
