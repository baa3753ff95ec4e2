#include "sub/share_link.h"

#include <optional>

#include "sub/core_values.h"
#include "util/strings.h"
#include "util/url.h"

namespace murn {
namespace {

// The port digits as a number; 0 when missing or too long to read.
int64_t portNumber(std::string_view digits) {
  if (digits.empty() || digits.size() > 18) return 0;
  int64_t n = 0;
  for (char c : digits) n = n * 10 + (c - '0');
  return n;
}

std::vector<std::string> splitCommas(std::string_view s) {
  std::vector<std::string> out;
  while (true) {
    size_t comma = s.find(',');
    out.emplace_back(s.substr(0, comma));
    if (comma == std::string_view::npos) break;
    s.remove_prefix(comma + 1);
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

// What both readings share once the link's parts are in `s`: the defaults, the checks of the
// security word, key, transport and the core's values, and the name from the decoded fragment.
Result<Server> finish(Server s, std::string_view fragment) {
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
  s.Name = std::string(trimSpace(fragment));
  if (s.Name.empty()) s.Name = s.Host;
  return s;
}

// ---- The quick reading: views of the link, a string only for each value the server keeps.

// The query keys a server keeps; the first value of each counts.
enum Key {
  flow,
  security,
  sni,
  fp,
  pbk,
  sid,
  type,
  path,
  host,
  serviceName,
  alpn,
  allowInsecure,
  insecure,
  keyCount
};
constexpr std::string_view keyNames[keyCount] = {
    "flow", "security", "sni", "fp", "pbk", "sid", "type", "path", "host", "serviceName", "alpn",
    "allowInsecure", "insecure"};

int unhex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

constexpr bool isAlnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// The bytes the URL reader lets stand in a host or a user info: letters, digits, every byte of a
// multi-byte UTF-8 character and `others`.
struct CharSet {
  bool in[256] = {};
  constexpr explicit CharSet(std::string_view others) {
    for (int c = 0; c < 256; ++c) in[c] = c >= 0x80 || isAlnum(static_cast<char>(c));
    for (char c : others) in[static_cast<unsigned char>(c)] = true;
  }
  constexpr bool has(char c) const { return in[static_cast<unsigned char>(c)]; }
};
constexpr CharSet hostChars("-._~!$&'()*+,;=:[]<>\"");
constexpr CharSet userInfoChars("-._:~!$&'()*+,;=%@");

// Every '%' of `s` starts a valid escape.
bool escapesValid(std::string_view s) {
  for (size_t i = s.find('%'); i != std::string_view::npos; i = s.find('%', i + 3)) {
    if (i + 2 >= s.size() || unhex(s[i + 1]) < 0 || unhex(s[i + 2]) < 0) return false;
  }
  return true;
}

// "" or ':' followed by digits only.
bool validOptionalPort(std::string_view p) {
  if (p.empty()) return true;
  if (p[0] != ':') return false;
  for (char c : p.substr(1)) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool equalsLowered(std::string_view s, std::string_view lower) {
  if (s.size() != lower.size()) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i] >= 'A' && s[i] <= 'Z' ? char(s[i] - 'A' + 'a') : s[i];
    if (c != lower[i]) return false;
  }
  return true;
}

// The decoded text of a value whose escapes are valid; with `plusIsSpace` (a query) '+' is a space.
std::string decoded(std::string_view raw, bool plusIsSpace) {
  bool plain = raw.find('%') == std::string_view::npos &&
               (!plusIsSpace || raw.find('+') == std::string_view::npos);
  if (plain) return std::string(raw);
  Result<std::string> d = percentDecode(raw, plusIsSpace);
  return d ? std::move(*d) : std::string();
}

// What the quick reading found: the answer (`result`), a refusal whose text only the URL reading
// gives (`refused`), or neither: a form it leaves to the URL reading (escapes in the host, the user
// info or a query key).
struct Quick {
  std::optional<Result<Server>> result;
  bool refused = false;
};

Quick refusedLink() {
  return Quick{.refused = true};
}

// Reads `link` exactly as parseUrl and parseQuery would for the forms a subscription holds: the
// same parts, accepted and refused alike, without building the URL's records.
Quick quickRead(std::string_view link) {
  bool control = false;
  for (char c : link) control |= static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
  if (control) return refusedLink();
  std::string_view rest = link;
  std::string_view frag;
  if (size_t hash = rest.find('#'); hash != std::string_view::npos) {
    frag = rest.substr(hash + 1);
    rest = rest.substr(0, hash);
  }

  // The scheme: a letter, then letters, digits, '+', '-' or '.', ended by ':'. Without one, or
  // with any other than vless and trojan, the link is refused whatever follows.
  size_t end = 0;
  while (end < rest.size() &&
         (isAlnum(rest[end]) || rest[end] == '+' || rest[end] == '-' || rest[end] == '.')) {
    ++end;
  }
  bool letterFirst = !rest.empty() && isAlnum(rest[0]) && !(rest[0] >= '0' && rest[0] <= '9');
  if (end == rest.size() || rest[end] != ':' || !letterFirst) return refusedLink();
  std::string_view scheme = rest.substr(0, end);
  bool vless = equalsLowered(scheme, "vless");
  if (!vless && !equalsLowered(scheme, "trojan")) return refusedLink();
  rest.remove_prefix(end + 1);

  std::string_view query;
  if (size_t q = rest.find('?'); q != std::string_view::npos) {
    query = rest.substr(q + 1);
    rest = rest.substr(0, q);
  }
  // Without "//" there is no host.
  if (!rest.starts_with("//")) return refusedLink();
  rest.remove_prefix(2);
  size_t slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  std::string_view pathPart =
      slash == std::string_view::npos ? std::string_view() : rest.substr(slash);

  size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return refusedLink();  // no user name
  std::string_view hostPart = authority.substr(at + 1);
  if (!hostPart.empty() && hostPart[0] == '[') {
    size_t close = hostPart.rfind(']');
    if (close == std::string_view::npos || !validOptionalPort(hostPart.substr(close + 1))) {
      return refusedLink();
    }
  } else if (size_t colon = hostPart.rfind(':'); colon != std::string_view::npos) {
    if (!validOptionalPort(hostPart.substr(colon))) return refusedLink();
  }
  for (char c : hostPart) {
    if (c == '%') return {};
    if (!hostChars.has(c)) return refusedLink();
  }
  std::string_view info = authority.substr(0, at);
  for (char c : info) {
    if (c == '%') return {};
    if (!userInfoChars.has(c)) return refusedLink();
  }
  std::string_view user = info.substr(0, info.find(':'));

  // The host's port: the last ':' followed by digits only; then an IPv6 literal's brackets go.
  std::string_view hostname = hostPart;
  std::string_view port;
  if (size_t colon = hostname.rfind(':');
      colon != std::string_view::npos && validOptionalPort(hostname.substr(colon))) {
    port = hostname.substr(colon + 1);
    hostname = hostname.substr(0, colon);
  }
  if (hostname.size() >= 2 && hostname.front() == '[' && hostname.back() == ']') {
    hostname = hostname.substr(1, hostname.size() - 2);
  }
  if (!escapesValid(pathPart) || !escapesValid(frag)) return refusedLink();

  std::string_view values[keyCount];
  bool seen[keyCount] = {};
  while (!query.empty()) {
    size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (pair.empty()) continue;
    size_t eq = pair.find('=');
    std::string_view key = pair.substr(0, eq);
    if (key.find_first_of("%+") != std::string_view::npos) return {};
    std::string_view value =
        eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
    if (!escapesValid(value)) return refusedLink();
    for (int k = 0; k < keyCount; ++k) {
      if (!seen[k] && key == keyNames[k]) {
        seen[k] = true;
        values[k] = value;
        break;
      }
    }
  }

  int64_t portValue = portNumber(port);
  if (hostname.empty() || portValue < 1 || portValue > 65535 || user.empty()) return refusedLink();

  Server s;
  s.Proto = vless ? "vless" : "trojan";
  s.Host = std::string(hostname);
  s.Port = portValue;
  s.ID = std::string(user);
  s.Flow = decoded(values[flow], true);
  s.Security = toLowerAscii(decoded(values[security], true));
  s.SNI = decoded(values[sni], true);
  s.FP = decoded(values[fp], true);
  s.PBK = decoded(values[pbk], true);
  s.SID = decoded(values[sid], true);
  s.Transport = toLowerAscii(decoded(values[type], true));
  s.Path = decoded(values[path], true);
  s.HostHdr = decoded(values[host], true);
  s.Service = decoded(values[serviceName], true);
  if (std::string list = decoded(values[alpn], true); !list.empty()) s.ALPN = splitCommas(list);
  s.Insecure =
      decoded(values[allowInsecure], true) == "1" || decoded(values[insecure], true) == "1";
  if (frag.find('%') == std::string_view::npos) return Quick{.result = finish(std::move(s), frag)};
  return Quick{.result = finish(std::move(s), decoded(frag, false))};
}

// ---- The URL reading: the general URL reader, for every form.

// The first value of `key`, moved out of the list; "" when absent. Each key is asked for once.
std::string takeFirst(QueryList& q, std::string_view key) {
  for (auto& [k, v] : q) {
    if (k == key) return std::move(v);
  }
  return "";
}

}  // namespace

Result<Server> parseLinkByUrl(std::string_view link) {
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
  return finish(std::move(s), url.fragment);
}

Result<Server> parseLink(std::string_view link) {
  Quick q = quickRead(link);
  if (q.result) return std::move(*q.result);
  return parseLinkByUrl(link);
}

std::optional<Server> serverOfLink(std::string_view link) {
  Quick q = quickRead(link);
  if (q.refused) return std::nullopt;
  Result<Server> s = q.result ? std::move(*q.result) : parseLinkByUrl(link);
  if (!s) return std::nullopt;
  return std::move(*s);
}

}  // namespace murn
