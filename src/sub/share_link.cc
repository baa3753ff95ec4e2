#include "sub/share_link.h"

#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include "sub/core_values.h"
#include "util/strings.h"
#include "util/url.h"

namespace murn {
namespace {

constexpr size_t npos = std::string_view::npos;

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

// The query keys a server keeps, matched exactly as written once decoded, and how the first value
// of each is stored. A key the server keeps is one row here.
struct KeptKey {
  std::string_view key;
  void (*store)(Server& s, std::string value);
};

constexpr KeptKey keptKeys[] = {
    {"flow", [](Server& s, std::string v) { s.Flow = std::move(v); }},
    {"security", [](Server& s, std::string v) { s.Security = std::move(v); }},
    {"sni", [](Server& s, std::string v) { s.SNI = std::move(v); }},
    {"fp", [](Server& s, std::string v) { s.FP = std::move(v); }},
    {"pbk", [](Server& s, std::string v) { s.PBK = std::move(v); }},
    {"sid", [](Server& s, std::string v) { s.SID = std::move(v); }},
    {"type", [](Server& s, std::string v) { s.Transport = std::move(v); }},
    {"path", [](Server& s, std::string v) { s.Path = std::move(v); }},
    {"host", [](Server& s, std::string v) { s.HostHdr = std::move(v); }},
    {"serviceName", [](Server& s, std::string v) { s.Service = std::move(v); }},
    {"alpn",
     [](Server& s, std::string v) {
       if (!v.empty()) s.ALPN = splitCommas(v);
     }},
    // Only "1" turns the flag on, from either key.
    {"allowInsecure", [](Server& s, std::string v) { s.Insecure = s.Insecure || v == "1"; }},
    {"insecure", [](Server& s, std::string v) { s.Insecure = s.Insecure || v == "1"; }},
};
static_assert(std::size(keptKeys) <= 32, "one bit of `seen` in readQuery for each key");

// The first value of each kept key of `rawQuery` stored into `s`. Pairs split at '&', the key
// before the first '='; a pair without '=' has an empty value. Fails at the first key or value
// with an escape that is not whole, as the URL reader's query reading does.
Status readQuery(std::string_view rawQuery, Server& s) {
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
        keptKeys[k].store(s, decoded(value, true));
      }
      break;
    }
  }
  return {};
}

// The security word and the transport after their defaults, in small letters, and the checks on
// the words the link gave.
Status settleWords(Server& s) {
  const bool vless = s.Proto == "vless";
  // Any other security word ("xtls") would leave the server without TLS, and the user id and the
  // traffic would go out in the clear where the link asked for encryption.
  s.Security = s.Security.empty() ? (vless ? "none" : "tls") : toLowerAscii(s.Security);
  if (s.Security != "none" && s.Security != "tls" && s.Security != "reality") {
    return fail("защита " + s.Security + " не поддерживается");
  }
  const bool reality = s.Security == "reality";
  if (reality && s.PBK.empty()) return fail("reality без публичного ключа");
  s.Transport = s.Transport.empty() ? "tcp" : toLowerAscii(s.Transport);
  if (s.Transport != "tcp" && s.Transport != "ws" && s.Transport != "grpc" &&
      s.Transport != "httpupgrade") {
    return fail("транспорт " + s.Transport + " не поддерживается");
  }

  // The values the core refuses at start, where the outbound carries them: one such server would
  // stop the core for every server of the subscription.
  if (s.Security != "none") {
    if (std::string_view fp = utlsFingerprint(s.FP); !coreKnowsFingerprint(fp)) {
      return fail("отпечаток TLS " + std::string(fp) + " не поддерживается");
    }
  }
  if (reality) {
    if (!validRealityKey(s.PBK)) return fail("неверный публичный ключ reality");
    if (!validShortId(s.SID)) return fail("неверный short id reality");
  }
  if (vless && s.Transport == "tcp" && !coreKnowsFlow(s.Flow)) {
    return fail("flow " + s.Flow + " не поддерживается");
  }
  return {};
}

}  // namespace

Result<Server> parseLink(std::string_view link) {
  const UrlText url = TRY(splitUrl(link));
  Server s;
  if (Status query = readQuery(url.rawQuery, s); !query) {
    return fail("parse \"" + std::string(link) + "\": " + query.error().text);
  }
  s.Proto = toLowerAscii(url.scheme);
  if (s.Proto != "vless" && s.Proto != "trojan") {
    return fail("протокол " + s.Proto + " не поддерживается");
  }
  std::string room;
  std::string_view hostname;
  std::string_view port;
  splitHostPort(decodedView(url.host, false, room), hostname, port);
  s.Port = portNumber(port);
  s.ID = decoded(url.user, false);
  if (hostname.empty() || s.Port < 1 || s.Port > 65535 || !url.hasUser || s.ID.empty()) {
    return fail("неполная ссылка");
  }
  s.Host = std::string(hostname);
  TRY(settleWords(s));
  std::string name = decoded(url.fragment, false);
  std::string_view trimmed = trimSpace(name);
  s.Name = trimmed.empty() ? s.Host : std::string(trimmed);
  return s;
}

}  // namespace murn
