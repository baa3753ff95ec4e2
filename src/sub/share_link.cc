#include "sub/share_link.h"

#include "util/strings.h"
#include "util/url.h"

namespace murn {
namespace {

// The port digits as a number; 0 when missing or too long to read.
int64_t portNumber(const std::string& digits) {
  if (digits.empty() || digits.size() > 18) return 0;
  int64_t n = 0;
  for (char c : digits) n = n * 10 + (c - '0');
  return n;
}

std::vector<std::string> splitCommas(const std::string& s) {
  std::vector<std::string> out;
  size_t start = 0;
  while (true) {
    size_t comma = s.find(',', start);
    out.push_back(s.substr(start, comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return out;
}

}  // namespace

Result<Server> parseLink(std::string_view link) {
  auto url = parseUrl(link);
  if (!url) return std::unexpected(url.error());
  auto query = parseQuery(url->rawQuery);
  if (!query) return fail("parse \"" + std::string(link) + "\": " + query.error().text);

  if (url->scheme != "vless" && url->scheme != "trojan") {
    return fail("протокол " + url->scheme + " не поддерживается");
  }
  int64_t port = portNumber(url->port);
  if (url->hostname.empty() || port < 1 || port > 65535 || !url->hasUser || url->user.empty()) {
    return fail("неполная ссылка");
  }

  Server s;
  s.Proto = url->scheme;
  s.Host = url->hostname;
  s.Port = port;
  s.ID = url->user;
  const QueryList& q = *query;
  s.Flow = queryFirst(q, "flow");
  s.Security = toLowerAscii(queryFirst(q, "security"));
  s.SNI = queryFirst(q, "sni");
  s.FP = queryFirst(q, "fp");
  s.PBK = queryFirst(q, "pbk");
  s.SID = queryFirst(q, "sid");
  s.Transport = toLowerAscii(queryFirst(q, "type"));
  s.Path = queryFirst(q, "path");
  s.HostHdr = queryFirst(q, "host");
  s.Service = queryFirst(q, "serviceName");
  if (std::string alpn = queryFirst(q, "alpn"); !alpn.empty()) s.ALPN = splitCommas(alpn);
  s.Insecure = queryFirst(q, "allowInsecure") == "1" || queryFirst(q, "insecure") == "1";
  if (s.Transport.empty()) s.Transport = "tcp";
  if (s.Security.empty()) s.Security = s.Proto == "trojan" ? "tls" : "none";

  if (s.Security == "reality" && s.PBK.empty()) return fail("reality без публичного ключа");
  if (s.Transport != "ws" && s.Transport != "tcp" && s.Transport != "grpc" &&
      s.Transport != "httpupgrade") {
    return fail("транспорт " + s.Transport + " не поддерживается");
  }
  s.Name = std::string(trimSpace(url->fragment));
  if (s.Name.empty()) s.Name = s.Host;
  return s;
}

}  // namespace murn
