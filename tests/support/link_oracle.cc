/*
 * Turns a share link into a Server by way of the general URL and query readers, then lets check()
 * normalise the fields and refuse what is not supported. linkByUrlReader() refuses in a fixed
 * order: unreadable URL or query, provider entries, unknown schemes, incomplete links, and only
 * then the faults of single fields. That order decides which text a link with several faults gets,
 * so moving a check changes the answer. No state outlives a call.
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
  // Of duplicates the first wins: "sni=a&sni=b" gives "a". The pair stays in the list with a
  // moved-from value, so a key may be taken only once.
  for (auto& [k, v] : q) {
    if (k == key) return std::move(v);
  }
  return "";
}

// The port digits as a number; 0 when missing, too long to read or not digits alone.
int64_t portOf(const std::string& digits) {
  // Any 18 digits fit into int64_t, so stoll() below cannot throw; 19 digits could overflow it.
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

// The early-data hint off a ws or httpupgrade path, by the general query reader.
void dropEarlyData(Server& s) {
  // On ws "/a?ed=2048&x=1" leaves Path "/a?x=1" and EarlyData 2048; when no other pair remains,
  // the "?" goes too.
  size_t q = s.Path.find('?');
  if (q == std::string::npos) return;
  std::string kept;
  for (std::string_view pair : splitNonEmpty(std::string_view(s.Path).substr(q + 1), '&')) {
    size_t eq = pair.find('=');
    // Without "=" eq is npos and the whole pair is compared, so a bare "ed" is dropped as well. An
    // "ed" whose number is unusable also leaves the path, but sets nothing.
    if (pair.substr(0, eq) != "ed") {
      kept += (kept.empty() ? "" : "&") + std::string(pair);
    } else if (std::string n = eq == std::string_view::npos ? "" : std::string(pair.substr(eq + 1));
               s.Transport == "ws" && !n.empty() && n.size() <= 9 &&
               n.find_first_not_of("0123456789") == std::string::npos && std::stoll(n) > 0) {
      s.EarlyData = std::stoll(n);
    }
  }
  s.Path = s.Path.substr(0, q) + (kept.empty() ? "" : "?") + kept;
}

Status check(Server& s, const std::string& encryption, bool pinned) {
  bool vless = s.Proto == "vless";
  // An empty value gets its default before the check, so a trojan link that names no security
  // counts as tls.
  if (s.Security.empty()) s.Security = vless ? "none" : "tls";
  s.Security = toLowerAscii(s.Security);
  if (!oneOf(s.Security, {"none", "tls", "reality"})) {
    return fail("защита " + s.Security + " не поддерживается");
  }
  if (s.Security == "reality" && s.PBK.empty()) return fail("reality без публичного ключа");
  if (s.Transport.empty()) s.Transport = "tcp";
  s.Transport = toLowerAscii(s.Transport);
  if (s.Transport == "raw") s.Transport = "tcp";
  if (!oneOf(s.Transport, {"tcp", "ws", "grpc", "httpupgrade"})) {
    return fail("транспорт " + s.Transport + " не поддерживается");
  }
  // Cleared for the other transports, so a leftover headerType on a ws or grpc link cannot cause
  // the refusal below.
  s.HeaderType = s.Transport == "tcp" ? toLowerAscii(s.HeaderType) : "";
  if (s.HeaderType == "none") s.HeaderType = "";
  if (!oneOf(s.HeaderType, {"", "http"})) {
    return fail("заголовок tcp " + s.HeaderType + " не поддерживается");
  }
  if (s.Transport == "ws" || s.Transport == "httpupgrade") dropEarlyData(s);
  if (vless && !oneOf(encryption, {"", "none"})) {
    // The message shows only the part before the first dot; without a dot find() gives npos and
    // the value is shown whole.
    return fail("шифрование VLESS " + encryption.substr(0, encryption.find('.')) +
                " ядро не поддерживает");
  }
  if (s.Security == "tls" && pinned && !s.Insecure) {
    return fail("сервер с закреплённым сертификатом: ядро не умеет проверить закрепление");
  }
  if (s.FP == "randomizednoalpn") s.FP = "randomized";
  if (vless && s.Flow == "xtls-rprx-vision-udp443" && s.Transport == "tcp") {
    s.Flow = "xtls-rprx-vision";
  }
  // The check and its message use the name that utlsFingerprint() returns, while s.FP keeps the
  // link's own value.
  std::string fp(utlsFingerprint(s.FP));
  if (s.Security != "none" && !coreKnowsFingerprint(fp)) {
    return fail("отпечаток TLS " + fp + " не поддерживается");
  }
  if (s.Security == "reality" && !validRealityKey(s.PBK)) {
    return fail("неверный публичный ключ reality");
  }
  if (s.Security == "reality" && !validShortId(s.SID)) return fail("неверный short id reality");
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
  int64_t port = portOf(url.port);
  // An unspecified address is refused with any port; the signs in `unreachable` count only
  // together with port 1, so localhost:443 passes this check.
  bool unspecified = url.hostname == "0.0.0.0" || url.hostname == "::";
  bool unreachable = url.user == "00000000-0000-0000-0000-000000000000" ||
                     oneOf(toLowerAscii(url.hostname), {"127.0.0.1", "::1", "localhost"});
  if (unspecified || (port == 1 && unreachable)) {
    return fail("запись провайдера, а не сервер: " + std::string(trimSpace(url.fragment)));
  }
  if (url.scheme != "vless" && url.scheme != "trojan") {
    return fail("протокол " + url.scheme + " не поддерживается");
  }
  std::string id = url.scheme == "trojan" ? url.userInfo : url.user;
  if (url.hostname.empty() || port < 1 || port > 65535 || !url.hasUser || id.empty()) {
    return fail("неполная ссылка");
  }

  Server s;
  s.Proto = url.scheme;
  s.Host = url.hostname;
  s.Port = port;
  s.ID = id;
  QueryList& q = *query;
  s.Flow = takeFirst(q, "flow");
  s.Security = takeFirst(q, "security");
  s.SNI = takeFirst(q, "sni");
  s.FP = takeFirst(q, "fp");
  s.PBK = takeFirst(q, "pbk");
  s.SID = takeFirst(q, "sid");
  s.Transport = takeFirst(q, "type");
  s.HeaderType = takeFirst(q, "headerType");
  s.Path = takeFirst(q, "path");
  s.HostHdr = takeFirst(q, "host");
  s.Service = takeFirst(q, "serviceName");
  if (std::string alpn = takeFirst(q, "alpn"); !alpn.empty()) {
    // Empty parts are kept: "h2," gives "h2" and "". For the last part comma is npos, and the huge
    // length makes substr() take the rest.
    for (size_t from = 0;;) {
      size_t comma = alpn.find(',', from);
      s.ALPN.push_back(alpn.substr(from, comma - from));
      if (comma == std::string::npos) break;
      from = comma + 1;
    }
  }
  s.Insecure = takeFirst(q, "allowInsecure") == "1" || takeFirst(q, "insecure") == "1";
  std::string encryption = takeFirst(q, "encryption");
  bool pinned = !takeFirst(q, "pcs").empty() || !takeFirst(q, "vcn").empty();
  TRY(check(s, encryption, pinned));
  s.Name = std::string(trimSpace(url.fragment));
  if (s.Name.empty()) s.Name = s.Host;
  return s;
}

}  // namespace murn::test
