#include "sub/share_link.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>

#include "sub/core_values.h"
#include "util/byte_scan.h"
#include "util/strings.h"
#include "util/url.h"
#include "util/url_chars.h"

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
  out.reserve(static_cast<size_t>(std::count(s.begin(), s.end(), ',')) + 1);
  while (true) {
    size_t comma = s.find(',');
    out.emplace_back(s.substr(0, comma));
    if (comma == std::string_view::npos) break;
    s.remove_prefix(comma + 1);
  }
  return out;
}

// `s` is exactly `word`; a comparison of known length, cheap enough for every line.
template <size_t n>
bool same(std::string_view s, const char (&word)[n]) {
  return s.size() == n - 1 && std::memcmp(s.data(), word, n - 1) == 0;
}

// The values the core would refuse at start, checked only where the outbound carries them: one
// such server would stop the core for every server of the subscription.
Status checkCoreValues(const Server& s) {
  if (same(s.Security, "tls") || same(s.Security, "reality")) {
    if (std::string_view fp = utlsFingerprint(s.FP); !coreKnowsFingerprint(fp)) {
      return fail("отпечаток TLS " + std::string(fp) + " не поддерживается");
    }
  }
  if (same(s.Security, "reality")) {
    if (!validRealityKey(s.PBK)) return fail("неверный публичный ключ reality");
    if (!validShortId(s.SID)) return fail("неверный short id reality");
  }
  if (same(s.Proto, "vless") && same(s.Transport, "tcp") && !coreKnowsFlow(s.Flow)) {
    return fail("flow " + s.Flow + " не поддерживается");
  }
  return {};
}

// What both readings share once the link's parts are in `s`, its name the decoded fragment: the
// defaults, the checks of the security word, key, transport and the core's values, and the name
// trimmed, or the host where it is empty.
Status finish(Server& s) {
  if (s.Transport.empty()) s.Transport = "tcp";
  if (s.Security.empty()) s.Security = same(s.Proto, "trojan") ? "tls" : "none";

  // Any other word ("xtls") would leave the server without TLS, and the user id and the traffic
  // would go out in the clear where the link asked for encryption.
  if (!same(s.Security, "none") && !same(s.Security, "tls") && !same(s.Security, "reality")) {
    return fail("защита " + s.Security + " не поддерживается");
  }
  if (same(s.Security, "reality") && s.PBK.empty()) return fail("reality без публичного ключа");
  if (!same(s.Transport, "ws") && !same(s.Transport, "tcp") && !same(s.Transport, "grpc") &&
      !same(s.Transport, "httpupgrade")) {
    return fail("транспорт " + s.Transport + " не поддерживается");
  }
  TRY(checkCoreValues(s));
  if (std::string_view name = trimSpace(s.Name); name.size() != s.Name.size()) {
    s.Name = std::string(name);
  }
  if (s.Name.empty()) s.Name = s.Host;
  return {};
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

// The Key of a query key; keyCount for one no server keeps.
int keyOf(std::string_view k) {
  switch (k.size()) {
    case 2:
      return same(k, "fp") ? fp : keyCount;
    case 3:
      return same(k, "sni") ? sni : same(k, "pbk") ? pbk : same(k, "sid") ? sid : keyCount;
    case 4:
      return same(k, "flow")   ? flow
             : same(k, "type") ? type
             : same(k, "path") ? path
             : same(k, "host") ? host
             : same(k, "alpn") ? alpn
                               : keyCount;
    case 8:
      return same(k, "security") ? security : same(k, "insecure") ? insecure : keyCount;
    case 11:
      return same(k, "serviceName") ? serviceName : keyCount;
    case 13:
      return same(k, "allowInsecure") ? allowInsecure : keyCount;
    default:
      return keyCount;
  }
}

// The number of escapes in `s`; nullopt when one of them is not valid.
std::optional<size_t> escapeCount(std::string_view s) {
  size_t count = 0;
  for (size_t at = 0; at < s.size(); at += 16) {
    for (uint32_t marks = marksAt(s, at, maskOf<'%'>); marks != 0; marks &= marks - 1) {
      if (!validEscapeAt(s, at + static_cast<size_t>(std::countr_zero(marks)))) return std::nullopt;
      ++count;
    }
  }
  return count;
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

// `out` = `text`: a longer text in the room `out` has when that is enough, else in a string of
// just its size, as a copy of the server would make it. A text short enough to stand inside a
// string of its own is built there and moved in (quicker than the general assign).
void assignText(std::string& out, std::string_view text) {
  const size_t inside = std::string().capacity();
  if (text.size() > inside && text.size() <= out.capacity()) {
    out.assign(text);
  } else {
    out = std::string(text);
  }
}

// `out` = the decoded text of `raw`, which holds `escapes` escapes, all valid; with `plusIsSpace`
// (a query) '+' is a space.
void assignDecoded(std::string& out, std::string_view raw, size_t escapes, bool plusIsSpace) {
  size_t size = raw.size() - 2 * escapes;
  if (size <= out.capacity()) {
    out.resize(size);
  } else {
    out = std::string(size, '\0');
  }
  char* to = out.data();
  for (size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    if (c == '%') {
      *to++ = static_cast<char>(hexValue(raw[i + 1]) * 16 + hexValue(raw[i + 2]));
      i += 2;
    } else {
      *to++ = plusIsSpace && c == '+' ? ' ' : c;
    }
  }
}

// A query value: its text as written, how many escapes it holds and whether it holds a '+'.
struct Value {
  std::string_view raw;
  size_t escapes = 0;
  bool plus = false;

  bool plain() const { return escapes == 0 && !plus; }
};

void assignValue(std::string& out, const Value& v) {
  if (v.plain()) {
    assignText(out, v.raw);
  } else {
    assignDecoded(out, v.raw, v.escapes, true);
  }
}

// The value reads "1", the only one that turns a flag on.
bool isOne(const Value& v) {
  if (v.plain()) return v.raw == "1";
  std::string text;
  assignValue(text, v);
  return text == "1";
}

void lowerInPlace(std::string& s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  }
}

// What the quick reading found.
enum class Quick {
  server,   // `s` holds the server
  checked,  // the link's form is sound and `s` holds its parts, but a check refused them
  refused,  // refused; the text of it only the URL reading gives
  unsure,   // a form left to the URL reading (escapes in the host, the user info or a query key)
};

// Where a part of the authority is plain: nullopt when every byte is one `allowed` holds; unsure
// at an escape, which the URL reading decodes; refused at any other byte. `allowed` holds every
// letter, digit and byte of a multi-byte character, so only the other bytes are looked up.
std::optional<Quick> checkBytes(std::string_view part, const UrlByteSet& allowed) {
  for (size_t at = 0; at < part.size(); at += 16) {
    for (uint32_t others = marksAt(part, at, otherThanAlnum); others != 0; others &= others - 1) {
      char c = part[at + static_cast<size_t>(std::countr_zero(others))];
      if (!allowed.has(c)) return c == '%' ? Quick::unsure : Quick::refused;
    }
  }
  return std::nullopt;
}

constexpr UrlByteSet plainHostBytes = urlHostBytes.without('%');
constexpr UrlByteSet plainUserInfoBytes = urlUserInfoBytes.without('%');

// Reads the query as parseQuery would, in one pass over its '&', '=', '%' and '+': pairs at '&',
// the key before the first '=', every escape checked. The first value of each key a server keeps
// goes into `values`. nullopt when the query is read.
std::optional<Quick> readQuery(std::string_view query, Value (&values)[keyCount]) {
  bool seen[keyCount] = {};
  size_t start = 0;
  size_t eq = std::string_view::npos;
  Value value;  // the escapes and '+' of the value being read
  auto endPair = [&](size_t end) {
    if (end != start) {
      std::string_view key = query.substr(start, std::min(eq, end) - start);
      if (int k = keyOf(key); k != keyCount && !seen[k]) {
        seen[k] = true;
        if (eq != std::string_view::npos) {
          value.raw = query.substr(eq + 1, end - eq - 1);
          values[k] = value;
        }
      }
    }
    start = end + 1;
    eq = std::string_view::npos;
    value = {};
  };
  const size_t n = query.size();
  for (size_t at = 0; at < n; at += 16) {
    uint32_t marks = marksAt(query, at, maskOf<'&', '=', '%', '+'>);
    for (; marks != 0; marks &= marks - 1) {
      size_t i = at + static_cast<size_t>(std::countr_zero(marks));
      char c = query[i];
      if (c == '&') {
        endPair(i);
      } else if (c == '=') {
        if (eq == std::string_view::npos) eq = i;
      } else {
        if (eq == std::string_view::npos) return Quick::unsure;  // an escape in the key
        if (c == '+') {
          value.plus = true;
        } else if (validEscapeAt(query, i)) {
          ++value.escapes;
        } else {
          return Quick::refused;
        }
      }
    }
  }
  endPair(n);
  return std::nullopt;
}

// Reads `link` exactly as parseUrl and parseQuery would for the forms a subscription holds: the
// same parts, accepted and refused alike, without building the URL's records. Every member of `s`
// is written (its strings' room used again); `checks` gets the refusal of a check.
Quick quickRead(std::string_view link, Server& s, Status& checks) {
  if (hasControlByte(link)) return Quick::refused;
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
         (isAsciiAlnum(rest[end]) || rest[end] == '+' || rest[end] == '-' || rest[end] == '.')) {
    ++end;
  }
  bool letterFirst = !rest.empty() && isAsciiAlnum(rest[0]) && !(rest[0] >= '0' && rest[0] <= '9');
  if (end == rest.size() || rest[end] != ':' || !letterFirst) return Quick::refused;
  std::string_view scheme = rest.substr(0, end);
  bool vless = equalsLowered(scheme, "vless");
  if (!vless && !equalsLowered(scheme, "trojan")) return Quick::refused;
  rest.remove_prefix(end + 1);

  std::string_view query;
  if (size_t q = rest.find('?'); q != std::string_view::npos) {
    query = rest.substr(q + 1);
    rest = rest.substr(0, q);
  }
  // Without "//" there is no host.
  if (!rest.starts_with("//")) return Quick::refused;
  rest.remove_prefix(2);
  size_t slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  std::string_view pathPart =
      slash == std::string_view::npos ? std::string_view() : rest.substr(slash);

  size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return Quick::refused;  // no user name
  std::string_view hostPart = authority.substr(at + 1);
  if (!hostPart.empty() && hostPart[0] == '[') {
    size_t close = hostPart.rfind(']');
    if (close == std::string_view::npos || !validOptionalPort(hostPart.substr(close + 1))) {
      return Quick::refused;
    }
  } else if (size_t colon = hostPart.rfind(':'); colon != std::string_view::npos) {
    if (!validOptionalPort(hostPart.substr(colon))) return Quick::refused;
  }
  if (auto q = checkBytes(hostPart, plainHostBytes)) return *q;
  std::string_view info = authority.substr(0, at);
  if (auto q = checkBytes(info, plainUserInfoBytes)) return *q;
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
  std::optional<size_t> fragEscapes = escapeCount(frag);
  if (!fragEscapes || !escapeCount(pathPart)) return Quick::refused;

  Value values[keyCount];
  if (auto q = readQuery(query, values)) return *q;

  int64_t portValue = portNumber(port);
  if (hostname.empty() || portValue < 1 || portValue > 65535 || user.empty()) return Quick::refused;

  assignText(s.Proto, vless ? "vless" : "trojan");
  assignText(s.Host, hostname);
  s.IP.clear();
  s.Port = portValue;
  assignText(s.ID, user);
  assignValue(s.Flow, values[flow]);
  assignValue(s.Security, values[security]);
  lowerInPlace(s.Security);
  assignValue(s.SNI, values[sni]);
  assignValue(s.FP, values[fp]);
  assignValue(s.PBK, values[pbk]);
  assignValue(s.SID, values[sid]);
  assignValue(s.Transport, values[type]);
  lowerInPlace(s.Transport);
  assignValue(s.Path, values[path]);
  assignValue(s.HostHdr, values[host]);
  assignValue(s.Service, values[serviceName]);
  s.ALPN.clear();
  if (values[alpn].plain()) {
    if (!values[alpn].raw.empty()) s.ALPN = splitCommas(values[alpn].raw);
  } else {
    std::string list;
    assignValue(list, values[alpn]);
    if (!list.empty()) s.ALPN = splitCommas(list);
  }
  s.Insecure = isOne(values[allowInsecure]) || isOne(values[insecure]);
  if (*fragEscapes == 0) {
    assignText(s.Name, frag);
  } else {
    assignDecoded(s.Name, frag, *fragEscapes, false);
  }
  checks = finish(s);
  return checks ? Quick::server : Quick::checked;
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
  s.Name = std::move(url.fragment);
  TRY(finish(s));
  return s;
}

Result<Server> parseLink(std::string_view link) {
  Server s;
  Status checks;
  switch (quickRead(link, s, checks)) {
    case Quick::server:
      return s;
    case Quick::checked:
      return std::unexpected(checks.error());
    case Quick::refused:
    case Quick::unsure:
      break;
  }
  return parseLinkByUrl(link);
}

bool readServer(std::string_view link, Server& s) {
  Status checks;
  switch (quickRead(link, s, checks)) {
    case Quick::server:
      return true;
    case Quick::checked:
    case Quick::refused:
      return false;
    case Quick::unsure:
      break;
  }
  Result<Server> r = parseLinkByUrl(link);
  if (!r) return false;
  s = std::move(*r);
  return true;
}

std::optional<Server> serverOfLink(std::string_view link) {
  Server s;
  if (!readServer(link, s)) return std::nullopt;
  return s;
}

}  // namespace murn
