#include "sub/share_link.h"

#include <cstdint>
#include <expected>
#include <iterator>
#include <string>
#include <vector>

#include "sub/core_values.h"
#include "util/strings.h"
#include "util/url.h"

namespace murn {
namespace {

constexpr size_t npos = std::string_view::npos;

struct Refusal {
  std::string reason;
  std::string text;
};
using Check = std::expected<void, Refusal>;

std::unexpected<Refusal> refuse(std::string reason, std::string text) {
  return std::unexpected(Refusal{std::move(reason), std::move(text)});
}

// What the link gives: the server, and the values that are only checked.
struct Fields {
  Server s;
  std::string encryption;  // VLESS Encryption's settings, "none" or "" without it
  bool pinned = false;     // the link pins the server's certificate (pcs, vcn)
};

// The port digits as a number; 0 when missing, too long to read or not digits alone.
int64_t portNumber(std::string_view digits) {
  if (digits.empty() || digits.size() > 18) return 0;
  int64_t n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return 0;
    n = n * 10 + (c - '0');
  }
  return n;
}

// A part of the link whose escapes are all whole, decoded; with `plusIsSpace` (the query) a '+'
// reads as a space. Most parts hold nothing to decode and are copied as they are.
std::string decoded(std::string_view part, bool plusIsSpace) {
  if (part.find_first_of(plusIsSpace ? "%+" : "%") == npos) return std::string(part);
  return percentDecode(part, plusIsSpace).value_or("");
}

// `part` decoded as `decoded` does, as a view of itself where it holds nothing to decode and of
// `room` otherwise.
std::string_view decodedView(std::string_view part, bool plusIsSpace, std::string& room) {
  if (part.find_first_of(plusIsSpace ? "%+" : "%") == npos) return part;
  room = decoded(part, plusIsSpace);
  return room;
}

// The parts of `list` between its commas, empty ones too.
std::vector<std::string> splitCommas(std::string_view list) {
  std::vector<std::string> out;
  while (true) {
    size_t comma = list.find(',');
    out.emplace_back(list.substr(0, comma));
    if (comma == npos) return out;
    list.remove_prefix(comma + 1);
  }
}

// The query keys the program reads, matched exactly as written once decoded, and how the first
// value of each is stored. A key the program reads is one row here.
struct KeptKey {
  std::string_view key;
  void (*store)(Fields& f, std::string value);
};

constexpr KeptKey keptKeys[] = {
    {"flow", [](Fields& f, std::string v) { f.s.Flow = std::move(v); }},
    {"security", [](Fields& f, std::string v) { f.s.Security = std::move(v); }},
    {"sni", [](Fields& f, std::string v) { f.s.SNI = std::move(v); }},
    {"fp", [](Fields& f, std::string v) { f.s.FP = std::move(v); }},
    {"pbk", [](Fields& f, std::string v) { f.s.PBK = std::move(v); }},
    {"sid", [](Fields& f, std::string v) { f.s.SID = std::move(v); }},
    {"type", [](Fields& f, std::string v) { f.s.Transport = std::move(v); }},
    {"headerType", [](Fields& f, std::string v) { f.s.HeaderType = std::move(v); }},
    {"path", [](Fields& f, std::string v) { f.s.Path = std::move(v); }},
    {"host", [](Fields& f, std::string v) { f.s.HostHdr = std::move(v); }},
    {"serviceName", [](Fields& f, std::string v) { f.s.Service = std::move(v); }},
    {"alpn",
     [](Fields& f, std::string v) {
       if (!v.empty()) f.s.ALPN = splitCommas(v);
     }},
    // Only "1" turns the flag on, from either key.
    {"allowInsecure", [](Fields& f, std::string v) { f.s.Insecure = f.s.Insecure || v == "1"; }},
    {"insecure", [](Fields& f, std::string v) { f.s.Insecure = f.s.Insecure || v == "1"; }},
    {"encryption", [](Fields& f, std::string v) { f.encryption = std::move(v); }},
    {"pcs", [](Fields& f, std::string v) { f.pinned = f.pinned || !v.empty(); }},
    {"vcn", [](Fields& f, std::string v) { f.pinned = f.pinned || !v.empty(); }},
};
static_assert(std::size(keptKeys) <= 32, "one bit of `seen` in readQuery for each key");

// The first value of each kept key of `rawQuery` stored into `f`. Pairs split at '&', the key
// before the first '='; a pair without '=' has an empty value. Fails at the first key or value
// with an escape that is not whole, as the URL reader's query reading does.
Status readQuery(std::string_view rawQuery, Fields& f) {
  uint32_t seen = 0;  // bit k: keptKeys[k] came
  std::string room;   // a key that holds escapes or '+', decoded
  while (!rawQuery.empty()) {
    size_t amp = rawQuery.find('&');
    std::string_view pair = rawQuery.substr(0, amp);
    rawQuery = amp == npos ? std::string_view() : rawQuery.substr(amp + 1);
    size_t eq = pair.find('=');
    std::string_view rawKey = pair.substr(0, eq);
    std::string_view value = eq == npos ? std::string_view() : pair.substr(eq + 1);
    TRY(checkEscapes(rawKey));
    TRY(checkEscapes(value));
    std::string_view key = decodedView(rawKey, true, room);
    for (size_t k = 0; k < std::size(keptKeys); ++k) {
      if (keptKeys[k].key != key) continue;
      if (!(seen >> k & 1)) {
        seen |= 1u << k;
        keptKeys[k].store(f, decoded(value, true));
      }
      break;
    }
  }
  return {};
}

// Panels write their messages to the user (an unsupported app, the expiry date, a device limit)
// as entries that no client can reach: at the unspecified address, or at port 1 with the nil
// user id or a loopback address.
bool noticeEntry(std::string_view host, int64_t port, std::string_view user) {
  if (host == "0.0.0.0" || host == "::") return true;
  if (port != 1) return false;
  return user == "00000000-0000-0000-0000-000000000000" || host == "127.0.0.1" || host == "::1" ||
         equalsNoCase(host, "localhost");
}

// The early-data hint that panels write into a ws or httpupgrade path ("/ws?ed=2048") is no part
// of the path the server expects: it is taken off, the other query pairs of the path kept; on ws
// its number becomes EarlyData.
void takeEarlyData(Server& s) {
  size_t q = s.Path.find('?');
  if (q == npos) return;
  std::string_view query = std::string_view(s.Path).substr(q + 1);
  std::string kept;
  for (std::string_view pair : splitNonEmpty(query, '&')) {
    std::string_view key = pair.substr(0, pair.find('='));
    if (key != "ed") {
      kept += kept.empty() ? "" : "&";
      kept += pair;
      continue;
    }
    std::string_view digits = key.size() < pair.size() ? pair.substr(key.size() + 1) : "";
    if (int64_t n = digits.size() <= 9 ? portNumber(digits) : 0; n > 0 && s.Transport == "ws") {
      s.EarlyData = n;
    }
  }
  s.Path = s.Path.substr(0, q) + (kept.empty() ? "" : "?" + kept);
}

// The security word after its default, in small letters, and the REALITY key's presence.
Check settleSecurity(Server& s) {
  // Any other security word ("xtls") would leave the server without TLS, and the user id and the
  // traffic would go out in the clear where the link asked for encryption.
  s.Security =
      s.Security.empty() ? (s.Proto == "vless" ? "none" : "tls") : toLowerAscii(s.Security);
  if (s.Security != "none" && s.Security != "tls" && s.Security != "reality") {
    return refuse("защита " + s.Security, "защита " + s.Security + " не поддерживается");
  }
  if (s.Security == "reality" && s.PBK.empty()) {
    return refuse("reality без ключа", "reality без публичного ключа");
  }
  return {};
}

// The transport after its default and Xray's other name for tcp, its header, and the path's
// early-data hint.
Check settleTransport(Server& s) {
  s.Transport = s.Transport.empty() ? "tcp" : toLowerAscii(s.Transport);
  if (s.Transport == "raw") s.Transport = "tcp";
  if (s.Transport != "tcp" && s.Transport != "ws" && s.Transport != "grpc" &&
      s.Transport != "httpupgrade") {
    return refuse(s.Transport, "транспорт " + s.Transport + " не поддерживается");
  }
  // The header dresses only tcp; elsewhere it is left unread.
  std::string header = s.Transport == "tcp" ? toLowerAscii(s.HeaderType) : "";
  if (header == "none") header.clear();
  if (!header.empty() && header != "http") {
    return refuse("заголовок " + header, "заголовок tcp " + header + " не поддерживается");
  }
  s.HeaderType = std::move(header);
  if (s.Transport == "ws" || s.Transport == "httpupgrade") takeEarlyData(s);
  return {};
}

// What the core 1.12 cannot do at all: such a server would be offered and never carry traffic.
Check checkCoreAbilities(const Fields& f) {
  const Server& s = f.s;
  if (s.Proto == "vless" && !f.encryption.empty() && f.encryption != "none") {
    std::string method = f.encryption.substr(0, f.encryption.find('.'));
    return refuse("шифрование VLESS", "шифрование VLESS " + method + " ядро не поддерживает");
  }
  if (s.Security == "tls" && f.pinned && !s.Insecure) {
    return refuse("закреплённый сертификат",
                  "сервер с закреплённым сертификатом: ядро не умеет проверить закрепление");
  }
  return {};
}

// The values the core refuses at start, where the outbound carries them: one such server would
// stop the core for every server of the subscription. Xray's variants of a fingerprint and a flow
// that the core knows by another name are renamed first.
Check checkCoreValues(Server& s) {
  if (s.FP == "randomizednoalpn") s.FP = "randomized";
  if (s.Security != "none") {
    if (std::string_view fp = utlsFingerprint(s.FP); !coreKnowsFingerprint(fp)) {
      return refuse("отпечаток TLS", "отпечаток TLS " + std::string(fp) + " не поддерживается");
    }
  }
  if (s.Security == "reality") {
    if (!validRealityKey(s.PBK)) return refuse("ключ reality", "неверный публичный ключ reality");
    if (!validShortId(s.SID)) return refuse("ключ reality", "неверный short id reality");
  }
  if (s.Proto == "vless" && s.Transport == "tcp") {
    if (s.Flow == "xtls-rprx-vision-udp443") s.Flow = "xtls-rprx-vision";
    if (!coreKnowsFlow(s.Flow)) return refuse("flow", "flow " + s.Flow + " не поддерживается");
  }
  return {};
}

LinkLine refused(Refusal r) {
  LinkLine line;
  line.reason = std::move(r.reason);
  line.text = std::move(r.text);
  return line;
}

// The scheme and the authority: the protocol, host, port and credentials of the server.
Check readAuthority(const UrlText& url, Server& s) {
  s.Proto = toLowerAscii(url.scheme);
  if (s.Proto != "vless" && s.Proto != "trojan") {
    return refuse(s.Proto.empty() ? "не ссылка" : s.Proto,
                  "протокол " + s.Proto + " не поддерживается");
  }
  std::string room;
  std::string_view hostname;
  std::string_view port;
  splitHostPort(decodedView(url.host, false, room), hostname, port);
  s.Port = portNumber(port);
  s.ID = decoded(s.Proto == "trojan" ? url.userInfo : url.user, false);
  if (hostname.empty() || s.Port < 1 || s.Port > 65535 || !url.hasUser || s.ID.empty()) {
    return refuse("неполная ссылка", "неполная ссылка");
  }
  s.Host = std::string(hostname);
  return {};
}

}  // namespace

LinkLine readLink(std::string_view link) {
  Result<UrlText> url = splitUrl(link);
  if (!url) return refused({"ошибка в ссылке", url.error().text});
  Fields f;
  if (Status query = readQuery(url->rawQuery, f); !query) {
    return refused(
        {"ошибка в ссылке", "parse \"" + std::string(link) + "\": " + query.error().text});
  }
  std::string name = decoded(url->fragment, false);
  std::string_view trimmed = trimSpace(name);
  {
    std::string room;
    std::string_view hostname;
    std::string_view port;
    splitHostPort(decodedView(url->host, false, room), hostname, port);
    if (noticeEntry(hostname, portNumber(port), url->user)) {
      LinkLine line;
      line.kind = LinkLine::Kind::notice;
      line.notice = std::string(trimmed);
      return line;
    }
  }
  Server& s = f.s;
  Check ok = readAuthority(*url, s);
  if (ok) ok = settleSecurity(s);
  if (ok) ok = settleTransport(s);
  if (ok) ok = checkCoreAbilities(f);
  if (ok) ok = checkCoreValues(s);
  if (!ok) return refused(std::move(ok).error());
  s.Name = trimmed.empty() ? s.Host : std::string(trimmed);
  LinkLine line;
  line.kind = LinkLine::Kind::server;
  line.server = std::move(s);
  return line;
}

Result<Server> parseLink(std::string_view link) {
  LinkLine line = readLink(link);
  switch (line.kind) {
    case LinkLine::Kind::server:
      return std::move(line.server);
    case LinkLine::Kind::notice:
      return fail("запись провайдера, а не сервер: " + line.notice);
    case LinkLine::Kind::refused:
      break;
  }
  return fail(std::move(line.text));
}

}  // namespace murn
