#include "sub/share_link.h"

#include "sub/core_values.h"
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

// The first value of `key`, moved out of the list; "" when absent. Each key is asked for once.
std::string takeFirst(QueryList& q, std::string_view key) {
  for (auto& [k, v] : q) {
    if (k == key) return std::move(v);
  }
  return "";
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

// The values the core would refuse at start, checked only where the outbound carries them: one
// such server would stop the core for every server of the subscription.
Status checkCoreValues(const Server& s) {
  if (s.Security == "tls" || s.Security == "reality") {
    if (std::string fp = utlsFingerprint(s.FP); !coreKnowsFingerprint(fp)) {
      return fail("отпечаток TLS " + fp + " не поддерживается");
    }
  }
  if (s.Security == "reality") {
    if (!validRealityKey(s.PBK)) return fail("неверный публичный ключ reality");
    if (!validShortId(s.SID)) return fail("неверный short id reality");
  }
  if (s.Proto == "vless" && s.Transport == "tcp" && !coreKnowsFlow(s.Flow)) {
    return fail("flow " + s.Flow + " не поддерживается");
  }
  return {};
}

}  // namespace

Result<Server> parseLink(std::string_view link) {
  Url url = TRY(parseUrl(link));
  auto query = parseQuery(url.rawQuery);
  if (!query) return fail("parse \"" + std::string(link) + "\": " + query.error().text);

  if (url.scheme != "vless" && url.scheme != "trojan") {
    return fail("протокол " + url.scheme + " не поддерживается");
  }
  int64_t port = portNumber(url.port);
  if (url.hostname.empty() || port < 1 || port > 65535 || !url.hasUser || url.user.empty()) {
    return fail("неполная ссылка");
  }

  Server s;
  s.Proto = std::move(url.scheme);
  s.Host = std::move(url.hostname);
  s.Port = port;
  s.ID = std::move(url.user);
  QueryList& q = *query;
  s.Flow = takeFirst(q, "flow");
  s.Security = toLowerAscii(takeFirst(q, "security"));
  s.SNI = takeFirst(q, "sni");
  s.FP = takeFirst(q, "fp");
  s.PBK = takeFirst(q, "pbk");
  s.SID = takeFirst(q, "sid");
  s.Transport = toLowerAscii(takeFirst(q, "type"));
  s.Path = takeFirst(q, "path");
  s.HostHdr = takeFirst(q, "host");
  s.Service = takeFirst(q, "serviceName");
  if (std::string alpn = takeFirst(q, "alpn"); !alpn.empty()) s.ALPN = splitCommas(alpn);
  s.Insecure = takeFirst(q, "allowInsecure") == "1" || takeFirst(q, "insecure") == "1";
  if (s.Transport.empty()) s.Transport = "tcp";
  if (s.Security.empty()) s.Security = s.Proto == "trojan" ? "tls" : "none";

  // Any other word ("xtls") would leave the server without TLS, and the user id and the traffic
  // would go out in the clear where the link asked for encryption.
  if (s.Security != "none" && s.Security != "tls" && s.Security != "reality") {
    return fail("защита " + s.Security + " не поддерживается");
  }
  if (s.Security == "reality" && s.PBK.empty()) return fail("reality без публичного ключа");
  if (s.Transport != "ws" && s.Transport != "tcp" && s.Transport != "grpc" &&
      s.Transport != "httpupgrade") {
    return fail("транспорт " + s.Transport + " не поддерживается");
  }
  TRY(checkCoreValues(s));
  s.Name = std::string(trimSpace(url.fragment));
  if (s.Name.empty()) s.Name = s.Host;
  return s;
}

}  // namespace murn
