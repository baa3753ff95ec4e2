#include "sub/share_link.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>

#include "sub/core_values.h"
#include "util/byte_scan.h"
#include "util/strings.h"
#include "util/url.h"
#include "util/url_chars.h"

namespace murn {
namespace {

// The port digits as a number; 0 when missing, too long to read or not digits alone.
int64_t portNumber(std::string_view digits) {
  if (digits.empty() || digits.size() > 18) return 0;
  int64_t n = 0;
  for (char c : digits) {
    auto digit = static_cast<unsigned char>(c - '0');
    if (digit > 9) return 0;
    n = n * 10 + digit;
  }
  return n;
}

// The parts of `s` between its commas, empty ones too. With `readEnd` (how far the text that holds
// `s` may be read), a list of at most sixteen bytes has its commas found at once.
std::vector<std::string> splitCommas(std::string_view s, const char* readEnd = nullptr) {
  std::vector<std::string> out;
  if (s.size() <= 16 && readEnd != nullptr && readEnd - s.data() >= 16) {
    uint32_t commas = marksOf(s.data(), maskOf<','>) & ((1u << s.size()) - 1);
    size_t parts = 1;
    for (uint32_t left = commas; left != 0; left &= left - 1) ++parts;
    out.reserve(parts);
    size_t start = 0;
    for (; commas != 0; commas &= commas - 1) {
      auto comma = static_cast<size_t>(std::countr_zero(commas));
      out.emplace_back(s.data() + start, comma - start);
      start = comma + 1;
    }
    out.emplace_back(s.data() + start, s.size() - start);
    return out;
  }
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

// The one of `words` (small letters) that `s` is in either case; "" when none.
template <size_t... n>
std::string_view wordAmong(std::string_view s, const char (&... words)[n]) {
  std::string_view found;
  // Each fold stops at the first word that matches: first as links mostly write them, then in
  // any case.
  (void)((same(s, words) && (found = std::string_view(words, n - 1), true)) || ...);
  if (found.empty()) {
    (void)((equalsNoCase(s, words) && (found = std::string_view(words, n - 1), true)) || ...);
  }
  return found;
}

// The words of a link that its checks look at, as text, before their defaults.
struct Words {
  bool vless = false;
  std::string_view security;  // in either case; "" for the default
  std::string_view transport;  // in either case; "" for the default
  std::string_view fp;
  std::string_view pbk;
  std::string_view sid;
  std::string_view flow;
};

// What both readings check once the link's parts are read: the security word after its default
// ("none", "tls" or "reality"), a REALITY key, the transport after its default ("tcp", "ws", "grpc"
// or "httpupgrade"), then the values the core would refuse at start, only where the outbound
// carries them: one such server would stop the core for every server of the subscription. On
// success `security` and `transport` are their words in small letters.
Status checkWords(Words& w) {
  // Any other security word ("xtls") would leave the server without TLS, and the user id and the
  // traffic would go out in the clear where the link asked for encryption.
  std::string_view security = w.security.empty() ? (w.vless ? "none" : "tls")
                                                 : wordAmong(w.security, "none", "tls", "reality");
  if (security.empty()) return fail("защита " + toLowerAscii(w.security) + " не поддерживается");
  bool reality = same(security, "reality");
  if (reality && w.pbk.empty()) return fail("reality без публичного ключа");
  std::string_view transport =
      w.transport.empty() ? "tcp" : wordAmong(w.transport, "tcp", "ws", "grpc", "httpupgrade");
  if (transport.empty()) {
    return fail("транспорт " + toLowerAscii(w.transport) + " не поддерживается");
  }
  w.security = security;
  w.transport = transport;

  if (!same(security, "none")) {
    if (std::string_view fp = utlsFingerprint(w.fp); !coreKnowsFingerprint(fp)) {
      return fail("отпечаток TLS " + std::string(fp) + " не поддерживается");
    }
  }
  if (reality) {
    if (!validRealityKey(w.pbk)) return fail("неверный публичный ключ reality");
    if (!validShortId(w.sid)) return fail("неверный short id reality");
  }
  if (w.vless && same(transport, "tcp") && !coreKnowsFlow(w.flow)) {
    return fail("flow " + std::string(w.flow) + " не поддерживается");
  }
  return {};
}

// The server's name from the decoded fragment, in place: trimmed, or the host where that leaves
// nothing.
[[gnu::always_inline]] inline void settleName(std::string& name, std::string_view host) {
  if (std::string_view trimmed = trimSpace(name); trimmed.size() != name.size()) {
    name = std::string(trimmed);
  }
  if (name.empty()) name = std::string(host);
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

// `pair` starts with the key `name`, then ends or goes on with '='.
template <size_t n>
bool startsKey(std::string_view pair, const char (&name)[n]) {
  return pair.size() >= n - 1 && std::memcmp(pair.data(), name, n - 1) == 0 &&
         (pair.size() == n - 1 || pair[n - 1] == '=');
}

// The Key of a query pair ("key" or "key=value") whose key is one a server keeps, with the key's
// length in `length`; keyCount for any other.
int keyAt(std::string_view pair, size_t& length) {
  // Whether the pair's key is `name`, whose length it leaves in `length`.
  auto is = [&]<size_t n>(const char (&name)[n]) {
    length = n - 1;
    return startsKey(pair, name);
  };
  if (pair.empty()) return keyCount;
  switch (pair[0]) {
    case 's':
      return is("security")      ? security
             : is("sni")         ? sni
             : is("sid")         ? sid
             : is("serviceName") ? serviceName
                                 : keyCount;
    case 't':
      return is("type") ? type : keyCount;
    case 'f':
      return is("fp") ? fp : is("flow") ? flow : keyCount;
    case 'p':
      return is("pbk") ? pbk : is("path") ? path : keyCount;
    case 'h':
      return is("host") ? host : keyCount;
    case 'a':
      return is("alpn") ? alpn : is("allowInsecure") ? allowInsecure : keyCount;
    case 'i':
      return is("insecure") ? insecure : keyCount;
    default:
      return keyCount;
  }
}

// A query value: its text as written, how many escapes it holds and whether it holds a '+'.
// Trivial, so that the values of a LinkParts are written only where a link gives them.
struct Value {
  const char* data;
  size_t size;
  uint32_t escapes;
  bool plus;

  std::string_view raw() const { return {data, size}; }
  bool plain() const { return escapes == 0 && !plus; }
};

constexpr Value noValue{"", 0, 0, false};

// The text of `raw`, whose '%' bytes are exactly `escapes` whole escapes, decoded; with
// `plusIsSpace` (a query value that holds one) '+' is a space.
template <bool plusIsSpace>
std::string decoded(std::string_view raw, size_t escapes) {
  const size_t size = raw.size() - 2 * escapes;
  std::string out;
  // Written whole by the loops, so not filled first. The callback may be offered more room than
  // asked for; the text's size stays the decoded one.
  out.resize_and_overwrite(size, [raw, escapes, size](char* to, size_t) {
    const char* from = raw.data();
    for (size_t left = escapes; left != 0; --left) {
      for (; *from != '%'; ++from) *to++ = plusIsSpace && *from == '+' ? ' ' : *from;
      *to++ = static_cast<char>(hexValue(from[1]) * 16 + hexValue(from[2]));
      from += 3;
    }
    for (const char* end = raw.data() + raw.size(); from < end; ++from) {
      *to++ = plusIsSpace && *from == '+' ? ' ' : *from;
    }
    return size;
  });
  return out;
}

[[gnu::always_inline]] inline std::string text(const Value& v) {
  if (v.plain()) return std::string(v.raw());
  return v.plus ? decoded<true>(v.raw(), v.escapes) : decoded<false>(v.raw(), v.escapes);
}

// The value reads "1", the only one that turns a flag on.
[[gnu::always_inline]] inline bool isOne(const Value& v) {
  return v.plain() ? v.raw() == "1" : text(v) == "1";
}

// The protocols of an "alpn" value; `readEnd` as for splitCommas.
std::vector<std::string> alpnList(const Value& v, const char* readEnd) {
  if (v.plain()) return v.size == 0 ? std::vector<std::string>() : splitCommas(v.raw(), readEnd);
  std::string list = text(v);
  return list.empty() ? std::vector<std::string>() : splitCommas(list);
}

// What the quick reading found.
enum class Quick {
  server,   // the link's parts give a server
  checked,  // the link's form is sound, but a check refused its words
  refused,  // refused; the text of it only the URL reading gives
  unsure,   // a form left to the URL reading (escapes in the host, the user info, a query key or
            // a checked word)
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

bool isControl(char c) {
  return static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
}

// The length of the scheme "vless://" or "trojan://" that `link` starts with, its letters in either
// case, and which one it is; 0 for any other start.
size_t schemeLength(std::string_view link, bool& vless) {
  // As links mostly write them first.
  vless = link.starts_with("vless://");
  if (vless || link.starts_with("trojan://")) return vless ? 8 : 9;
  // Neither in any case where the second byte is no 'l' or 'r' (setting bit 0x20 lowers the
  // capitals and makes no other byte a small letter): the other schemes of a subscription.
  if (char second = link.size() > 1 ? char(link[1] | 0x20) : '\0'; second != 'l' && second != 'r') {
    return 0;
  }
  vless = equalsNoCase(link.substr(0, 8), "vless://");
  if (vless || equalsNoCase(link.substr(0, 9), "trojan://")) return vless ? 8 : 9;
  return 0;
}

// The bytes where the reading of a link's authority and path stops, in order: all but letters,
// digits, '-', '.', '_' and the bytes of multi-byte characters. The query has stops of its own,
// fewer.
using Stops = MarkCursor<otherThanNameBytes>;

// The host part (after the user info) into host name and port as parseUrl splits it: the port is
// what follows the last ':' when that is digits only, and an IPv6 literal loses its brackets. False
// where parseUrl refuses the port.
bool splitHost(std::string_view hostPart, std::string_view& hostname, std::string_view& port) {
  bool literal = !hostPart.empty() && hostPart[0] == '[';
  if (literal) {
    size_t close = hostPart.rfind(']');
    if (close == std::string_view::npos || !validOptionalPort(hostPart.substr(close + 1))) {
      return false;
    }
  }
  hostname = hostPart;
  port = {};
  if (size_t colon = hostname.rfind(':'); colon != std::string_view::npos) {
    if (validOptionalPort(hostname.substr(colon))) {
      port = hostname.substr(colon + 1);
      hostname = hostname.substr(0, colon);
    } else if (!literal) {
      return false;
    }
  }
  if (hostname.size() >= 2 && hostname.front() == '[' && hostname.back() == ']') {
    hostname = hostname.substr(1, hostname.size() - 2);
  }
  return true;
}

// The fragment of a link (after its scheme and '#'), its server's name, read as the URL reader
// reads it (every escape whole, no control byte) and decoded to `to`, which has room for
// frag.size() + 15 bytes: the decoded size, or nullopt where the URL reader refuses it. Runs
// without escapes are copied sixteen bytes at a time while sixteen bytes can be read from where
// they start: up to `readEnd`, which is at or after the fragment's end. Bytes past the end are
// read, never used.
std::optional<size_t> decodeFragment(std::string_view frag, const char* readEnd, char* to) {
  const char* from = frag.data();
  const char* const end = from + frag.size();
  char* out = to;
  // The last place a whole escape can start: inside the link, as the scheme comes first.
  const char* const lastEscape = end - 3;
  // Decodes the escape at `from`; false where it is not whole.
  auto escape = [&] {
    if (from > lastEscape) return false;
    int high = hexValue(from[1]);
    int low = hexValue(from[2]);
    if ((high | low) < 0) return false;
    *out++ = static_cast<char>(high * 16 + low);
    from += 3;
    return true;
  };
  while (from < end) {
    if (readEnd - from < 16) {
      // The last bytes of a text that ends here, one at a time.
      if (*from == '%') {
        if (!escape()) return std::nullopt;
      } else if (isControl(*from)) {
        return std::nullopt;
      } else {
        *out++ = *from++;
      }
      continue;
    }
    uint32_t marks = copyMarked(from, out, percentOrControl);
    if (end - from < 16) marks |= 1u << (end - from);  // the end of the fragment ends the run
    size_t run = marks == 0 ? 16 : static_cast<size_t>(std::countr_zero(marks));
    from += run;
    out += run;
    if (run == 16 || from == end) continue;
    // Escapes in a row (the flags and letters of many names) one after another, each without a
    // copy of its own.
    if (*from != '%') return std::nullopt;  // a control byte
    do {
      if (!escape()) return std::nullopt;
    } while (from < end && *from == '%');
  }
  return static_cast<size_t>(out - to);
}

// Room for a server's name decoded in place; a longer one is decoded into memory of its own.
constexpr size_t nameRoom = 256;

// A link's parts as the quick reading finds them, views of the link (the name a view of the
// decoded fragment, kept here).
struct LinkParts {
  bool vless = false;
  std::string_view user;
  std::string_view hostname;
  int64_t port = 0;
  uint32_t given = 0;      // bit k: values[k] is written
  uint32_t escaped = 0;    // bit k: values[k] holds an escape or a '+'
  Value values[keyCount];  // the first value of each key a server keeps
  std::string_view name;   // the fragment decoded, in nameText or longName
  char nameText[nameRoom + 15];
  std::unique_ptr<char[]> longName;
  const char* readEnd = nullptr;  // how far the link's text may be read
  std::string_view security;      // after the checks: "none", "tls" or "reality"
  std::string_view transport;     // after the checks: "tcp", "ws", "grpc" or "httpupgrade"

  // The value of `k`; empty where the link gives none.
  const Value& value(Key k) const { return given >> k & 1 ? values[k] : noValue; }
};

// The authority of `link`, from `from` (after "//") up to the first '/', '?' or '#', where it
// leaves `i`: the user name, the host name and the port's text into `port`. The user info ends at
// its last '@', the user name at the first ':'. Bytes other than '@', ':' and the brackets of an
// IPv6 literal are rare there and left to the byte sets. A verdict when the authority decides one.
std::optional<Quick> readAuthority(std::string_view link, size_t from, Stops& stops, size_t& i,
                                   LinkParts& p, std::string_view& port) {
  const size_t n = link.size();
  const size_t npos = std::string_view::npos;
  size_t at = npos;
  size_t colon = npos;         // the first ':'
  size_t lastColon = npos;     // and the last
  size_t firstBracket = npos;  // the first '[' or ']'
  bool others = false;
  i = stops.next();
  for (; i < n; i = stops.next()) {
    char c = link[i];
    if (c == '@') {
      at = i;
    } else if (c == ':') {
      if (colon == npos) colon = i;
      lastColon = i;
    } else if (c == '[' || c == ']') {
      if (firstBracket == npos) firstBracket = i;
    } else if (c == '/' || c == '?' || c == '#') {
      break;
    } else if (c == '%') {
      return Quick::unsure;  // an escape in the host or the user info
    } else if (isControl(c)) {
      return Quick::refused;
    } else {
      others = true;
    }
  }
  if (at == npos) return Quick::refused;  // no user name
  std::string_view info(link.data() + from, at - from);
  std::string_view hostPart(link.data() + at + 1, i - at - 1);
  p.user = colon < at ? std::string_view(link.data() + from, colon - from) : info;
  others = others || firstBracket < at;  // a bracket in the user info
  if (others) {
    if (auto q = checkBytes(hostPart, plainHostBytes)) return *q;
    if (auto q = checkBytes(info, plainUserInfoBytes)) return *q;
    if (!splitHost(hostPart, p.hostname, port)) return Quick::refused;
  } else if (firstBracket != npos) {
    // Host bytes alone, brackets among them.
    if (!splitHost(hostPart, p.hostname, port)) return Quick::refused;
  } else if (lastColon != npos && lastColon > at) {
    // Letters, digits, '-', '.', '_' and ':' alone: no brackets, the port after the last ':'. One
    // that is not digits alone gives no port number, which refuses the link below.
    port = std::string_view(link.data() + lastColon + 1, i - lastColon - 1);
    p.hostname = std::string_view(link.data() + at + 1, lastColon - at - 1);
  } else {
    p.hostname = hostPart;
  }
  return std::nullopt;
}

// The query of `link`, whose '?' is at `i`, as parseQuery reads it, up to the '#' or the end,
// where it leaves `i`: pairs at '&', the key before the first '='. The first value of each key a
// server keeps goes into `p.values`; an escape or '+' in a key is left to the URL reading, as it
// may spell a kept key. A '%' or '#' ends no escape: neither is a hexadecimal digit. A verdict
// when the query decides one.
std::optional<Quick> readQuery(std::string_view link, size_t& i, LinkParts& p) {
  const size_t n = link.size();
  const size_t npos = std::string_view::npos;
  uint32_t seen = 0;      // bit k: key k came
  size_t start = i + 1;   // of the pair being read
  size_t special = npos;  // its first '%' or '+'
  uint32_t escapes = 0;
  bool plus = false;
  // '#', '%', '&' and '+' lie among the bytes up to '+', which are rare in a query beside
  // them: one comparison finds them all, with DEL and the other control bytes, and with the
  // bytes of multi-byte characters, which are rare there too and passed over.
  MarkCursor<upToOrFromDelete<'+'>> marks(link, start);
  for (;;) {
    i = marks.next();
    char c = i < n ? link[i] : '#';
    if (c == '&' || c == '#') {
      std::string_view pair(link.data() + start, i - start);
      size_t length;
      if (int k = keyAt(pair, length); k == keyCount) {
        // Another key, unless an escape or '+' in it may spell a kept one.
        if (special != npos && pair.substr(0, special - start).find('=') == npos) {
          return Quick::unsure;
        }
      } else if (!(seen >> k & 1)) {
        // A kept key is letters alone: the escapes and '+' of the pair are its value's.
        seen |= 1u << k;
        if (length < pair.size()) {
          p.values[k] = {pair.data() + length + 1, pair.size() - length - 1, escapes, plus};
          p.given |= 1u << k;
          if (special != npos) p.escaped |= 1u << k;
        }
      }
      if (c == '#') return std::nullopt;
      start = i + 1;
      special = npos;
      escapes = 0;
      plus = false;
    } else if (c == '%') {
      if (!validEscapeAt(link, i)) return Quick::refused;
      if (special == npos) special = i;
      ++escapes;
    } else if (c == '+') {
      if (special == npos) special = i;
      plus = true;
    } else if (isControl(c)) {
      return Quick::refused;
    }
  }
}

// The fragment `frag`, the server's name, decoded as it is read into `p.name`; false when it
// holds a broken escape.
bool readName(std::string_view frag, LinkParts& p) {
  char* to = p.nameText;
  if (frag.size() > nameRoom) {
    p.longName = std::make_unique_for_overwrite<char[]>(frag.size() + 15);
    to = p.longName.get();
  }
  std::optional<size_t> size = decodeFragment(frag, p.readEnd, to);
  if (!size) return false;
  p.name = std::string_view(to, *size);
  return true;
}

// The verdict on parts read whole, with the port's text `port`: the checks of the address and of
// the words; `checks`, when given, gets their refusal.
Quick checkParts(LinkParts& p, std::string_view port, Status* checks) {
  p.port = portNumber(port);
  if (p.hostname.empty() || p.port < 1 || p.port > 65535 || p.user.empty()) {
    return Quick::refused;
  }
  constexpr uint32_t checkedWords =
      1u << flow | 1u << security | 1u << fp | 1u << pbk | 1u << sid | 1u << type;
  if ((p.escaped & checkedWords) != 0) return Quick::unsure;  // a checked word written with escapes
  Words words{.vless = p.vless,
              .security = p.value(security).raw(),
              .transport = p.value(type).raw(),
              .fp = p.value(fp).raw(),
              .pbk = p.value(pbk).raw(),
              .sid = p.value(sid).raw(),
              .flow = p.value(flow).raw()};
  if (Status checked = checkWords(words); !checked) {
    if (checks != nullptr) *checks = std::move(checked);
    return Quick::checked;
  }
  p.security = words.security;
  p.transport = words.transport;
  return Quick::server;
}

// Reads `link` exactly as parseUrl and parseQuery would for the forms a subscription holds: the
// same parts, accepted and refused alike, without building the URL's records. One pass over the
// bytes where its parts end or are marked ('@', ':', '/', '?', '&', '%', '+', '#', a control byte
// and the rare others), then the checks; `checks`, when given, gets their refusal. The text that
// holds the link may be read up to `readEnd` (at least to the link's end).
Quick quickRead(std::string_view link, const char* readEnd, LinkParts& p, Status* checks) {
  // The scheme, and "//" before the authority: a link that starts otherwise is refused, by a
  // scheme other than vless and trojan or by the lack of a host.
  const size_t from = schemeLength(link, p.vless);
  if (from == 0) return Quick::refused;
  const size_t n = link.size();
  p.readEnd = readEnd;
  Stops stops(link, from);
  size_t i = 0;
  std::string_view port;
  if (auto q = readAuthority(link, from, stops, i, p, port)) return *q;

  // The path, not kept: its escapes must be whole.
  if (i < n && link[i] == '/') {
    for (i = stops.next(); i < n && link[i] != '?' && link[i] != '#'; i = stops.next()) {
      if (link[i] == '%' ? !validEscapeAt(link, i) : isControl(link[i])) return Quick::refused;
    }
  }
  if (i < n && link[i] == '?') {
    if (auto q = readQuery(link, i, p)) return *q;
  }
  if (i < n && !readName(link.substr(i + 1), p)) return Quick::refused;
  return checkParts(p, port, checks);
}

// The name of a server the quick reading accepted, as settleName leaves it, made at its size.
std::string nameOf(const LinkParts& p) {
  std::string_view name = trimSpace(p.name);
  return std::string(name.empty() ? p.hostname : name);
}

// The server of parts the quick reading accepted, each string made in its place at its size.
Server makeServer(const LinkParts& p) {
  return Server{
      .Name = nameOf(p),
      .Proto = std::string(p.vless ? "vless" : "trojan"),
      .Host = std::string(p.hostname),
      .Port = p.port,
      .ID = std::string(p.user),
      .Flow = std::string(p.value(flow).raw()),
      .Security = std::string(p.security),
      .SNI = text(p.value(sni)),
      .FP = std::string(p.value(fp).raw()),
      .PBK = std::string(p.value(pbk).raw()),
      .SID = std::string(p.value(sid).raw()),
      .ALPN = alpnList(p.value(alpn), p.readEnd),
      .Insecure = isOne(p.value(allowInsecure)) || isOne(p.value(insecure)),
      .Transport = std::string(p.transport),
      .Path = text(p.value(path)),
      .HostHdr = text(p.value(host)),
      .Service = text(p.value(serviceName)),
  };
}

// A Server made where it is put (emplace_back), without a move.
struct MadeServer {
  const LinkParts& parts;
  operator Server() const { return makeServer(parts); }
};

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
  s.Security = takeFirst(q, "security");
  s.SNI = takeFirst(q, "sni");
  s.FP = takeFirst(q, "fp");
  s.PBK = takeFirst(q, "pbk");
  s.SID = takeFirst(q, "sid");
  s.Transport = takeFirst(q, "type");
  s.Path = takeFirst(q, "path");
  s.HostHdr = takeFirst(q, "host");
  s.Service = takeFirst(q, "serviceName");
  if (std::string alpn = takeFirst(q, "alpn"); !alpn.empty()) s.ALPN = splitCommas(alpn);
  s.Insecure = takeFirst(q, "allowInsecure") == "1" || takeFirst(q, "insecure") == "1";
  Words words{.vless = s.Proto == "vless",
              .security = s.Security,
              .transport = s.Transport,
              .fp = s.FP,
              .pbk = s.PBK,
              .sid = s.SID,
              .flow = s.Flow};
  TRY(checkWords(words));
  s.Security = std::string(words.security);
  s.Transport = std::string(words.transport);
  s.Name = std::move(url.fragment);
  settleName(s.Name, s.Host);
  return s;
}

Result<Server> parseLink(std::string_view link) {
  LinkParts parts;
  Status checks;
  switch (quickRead(link, link.data() + link.size(), parts, &checks)) {
    case Quick::server:
      return makeServer(parts);
    case Quick::checked:
      return std::unexpected(checks.error());
    case Quick::refused:
    case Quick::unsure:
      break;
  }
  return parseLinkByUrl(link);
}

bool appendServer(std::string_view link, std::vector<Server>& servers, std::string_view text) {
  LinkParts parts;
  const char* readEnd = text.empty() ? link.data() + link.size() : text.data() + text.size();
  switch (quickRead(link, readEnd, parts, nullptr)) {
    case Quick::server:
      servers.emplace_back(MadeServer{parts});
      return true;
    case Quick::checked:
    case Quick::refused:
      return false;
    case Quick::unsure:
      break;
  }
  Result<Server> r = parseLinkByUrl(link);
  if (!r) return false;
  servers.push_back(std::move(*r));
  return true;
}

std::optional<Server> serverOfLink(std::string_view link) {
  std::vector<Server> one;
  if (!appendServer(link, one)) return std::nullopt;
  return std::move(one.front());
}

}  // namespace murn
