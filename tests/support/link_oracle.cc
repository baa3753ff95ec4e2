/*
 * Builds a Server from a share link with the general URL parser and then validates it.
 * linkByUrlReader refuses an unknown scheme first, then missing parts, fills the fields from the
 * decoded query and passes the record to check, which also writes defaults and lower case into it.
 * The order of the tests is part of the result: a link with several defects is answered with the
 * text of the first test it fails.
 */
#include "support/link_oracle.h"

#include <string>
#include <utility>

#include "sub/core_values.h"
#include "util/strings.h"
#include "util/url.h"

namespace murn::test {
namespace {

// The first value of `key`, moved out of the list; "" when absent.
std::string takeFirst(QueryList& q, std::string_view key) {
  // The search stops at the first match, even an empty one: "flow=a&flow=b" gives "a", and
  // "flow=&flow=b" gives "".
  for (auto& [k, v] : q) {
    if (k == key) return std::move(v);
  }
  return "";
}

// The port digits as a number; 0 when missing, too long to read or not digits alone.
int64_t portOf(const std::string& digits) {
  // Eighteen digits always fit into int64_t, so the stoll below cannot overflow; the range of a
  // port is tested by the caller.
  if (digits.empty() || digits.size() > 18) return 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return 0;
  }
  return std::stoll(digits);
}

bool oneOf(const std::string& word, std::initializer_list<std::string_view> words) {
  for (std::string_view w : words) {
    if (word == w) return true;
  }
  return false;
}

// Takes the record by reference because the defaults and lower-case forms it sets belong to the
// answer.
Status check(Server& s) {
  bool vless = s.Proto == "vless";
  if (s.Security.empty()) s.Security = vless ? "none" : "tls";
  s.Security = toLowerAscii(s.Security);
  if (!oneOf(s.Security, {"none", "tls", "reality"})) {
    return fail("защита " + s.Security + " не поддерживается");
  }
  // Only a missing key is refused this early; a malformed one is reported after the transport and
  // the fingerprint have passed.
  if (s.Security == "reality" && s.PBK.empty()) return fail("reality без публичного ключа");
  if (s.Transport.empty()) s.Transport = "tcp";
  s.Transport = toLowerAscii(s.Transport);
  if (!oneOf(s.Transport, {"tcp", "ws", "grpc", "httpupgrade"})) {
    return fail("транспорт " + s.Transport + " не поддерживается");
  }
  std::string fp(utlsFingerprint(s.FP));
  if (s.Security != "none" && !coreKnowsFingerprint(fp)) {
    return fail("отпечаток TLS " + fp + " не поддерживается");
  }
  if (s.Security == "reality" && !validRealityKey(s.PBK)) {
    return fail("неверный публичный ключ reality");
  }
  if (s.Security == "reality" && !validShortId(s.SID)) return fail("неверный short id reality");
  // The flow is looked at for vless over plain tcp only; with another transport or with trojan,
  // whatever it holds passes.
  if (vless && s.Transport == "tcp" && !coreKnowsFlow(s.Flow)) {
    return fail("flow " + s.Flow + " не поддерживается");
  }
  return {};
}

}  // namespace

Result<Server> linkByUrlReader(std::string_view link) {
  Url url = TRY(parseUrl(link));
  auto query = parseQuery(url.rawQuery);
  if (!query) return fail("parse \"" + std::string(link) + "\": " + query.error().text);
  if (url.scheme != "vless" && url.scheme != "trojan") {
    return fail("протокол " + url.scheme + " не поддерживается");
  }
  int64_t port = portOf(url.port);
  // portOf turns an unreadable port into 0, so the lower bound refuses it along with a real 0.
  if (url.hostname.empty() || port < 1 || port > 65535 || !url.hasUser || url.user.empty()) {
    return fail("неполная ссылка");
  }

  Server s;
  s.Proto = url.scheme;
  s.Host = url.hostname;
  s.Port = port;
  s.ID = url.user;
  QueryList& q = *query;
  s.Flow = takeFirst(q, "flow");
  s.Security = takeFirst(q, "security");
  s.SNI = takeFirst(q, "sni");
  s.FP = takeFirst(q, "fp");
  s.PBK = takeFirst(q, "pbk");
  s.SID = takeFirst(q, "sid");
  s.Transport = takeFirst(q, "type");
  s.Path = takeFirst(q, "path");
  s.HostHdr = takeFirst(q, "host");
  s.Service = takeFirst(q, "serviceName");
  if (std::string alpn = takeFirst(q, "alpn"); !alpn.empty()) {
    // For "h2,http/1.1" the comma is at 2: the first round takes 2 characters and goes on from 3,
    // the second finds no comma and the huge count takes the rest. Empty pieces are kept, so "h2,"
    // gives "h2" and "".
    for (size_t from = 0;;) {
      size_t comma = alpn.find(',', from);
      s.ALPN.push_back(alpn.substr(from, comma - from));
      if (comma == std::string::npos) break;
      from = comma + 1;
    }
  }
  s.Insecure = takeFirst(q, "allowInsecure") == "1" || takeFirst(q, "insecure") == "1";
  TRY(check(s));
  // A fragment of blanks counts as no name, and the host stands in for it.
  s.Name = std::string(trimSpace(url.fragment));
  if (s.Name.empty()) s.Name = s.Host;
  return s;
}

}  // namespace murn::test
