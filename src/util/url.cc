#include "util/url.h"

#include <algorithm>

#include "util/strings.h"
#include "util/url_chars.h"

namespace murn {
namespace {

enum class Part { userInfo, host, path, fragment, query };

bool userInfoChar(char c) {
  return urlUserInfoBytes.has(c);
}

// Where the run of bytes from `i` that are copied as they are ends: at an escape, a '+' of a
// query or a byte a host name may not hold; s.size() when none comes.
size_t plainRunEnd(std::string_view s, size_t i, Part part) {
  if (part == Part::host) {
    while (i < s.size() && s[i] != '%' && urlHostBytes.has(s[i])) ++i;
    return i;
  }
  size_t end = part == Part::query ? s.find_first_of("%+", i) : s.find('%', i);
  return end == std::string_view::npos ? s.size() : end;
}

// Reads `s` as a part of kind `part`: fails at the first escape that is not whole or, in a host,
// at the first byte a host name may not hold. The decoded text goes to `out` where one is given.
Status unescape(std::string_view s, Part part, std::string* out) {
  if (out != nullptr) out->reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    // The run of bytes that are copied unchanged, then the one byte that ends it.
    size_t end = plainRunEnd(s, i, part);
    if (out != nullptr) out->append(s.data() + i, end - i);
    if (end == s.size()) break;
    i = end;
    char c = s[i];
    char decoded;
    if (c == '%') {
      if (!validEscapeAt(s, i)) {
        std::string_view bad = s.substr(i, std::min<size_t>(3, s.size() - i));
        return fail("invalid URL escape \"" + std::string(bad) + "\"");
      }
      decoded = static_cast<char>(hexValue(s[i + 1]) * 16 + hexValue(s[i + 2]));
      i += 3;
    } else if (c == '+') {  // only a query's '+' ends a run
      decoded = ' ';
      ++i;
    } else {
      return fail("invalid character \"" + std::string(1, c) + "\" in host name");
    }
    if (out != nullptr) out->push_back(decoded);
  }
  return {};
}

Result<std::string> decode(std::string_view s, Part part) {
  std::string out;
  TRY(unescape(s, part, &out));
  return out;
}

Status checkHost(std::string_view host) {
  if (!host.empty() && host[0] == '[') {
    size_t close = host.rfind(']');
    if (close == std::string_view::npos) return fail("missing ']' in host");
    std::string_view colonPort = host.substr(close + 1);
    if (!validOptionalPort(colonPort)) {
      return fail("invalid port \"" + std::string(colonPort) + "\" after host");
    }
  } else if (size_t colon = host.rfind(':'); colon != std::string_view::npos) {
    std::string_view colonPort = host.substr(colon);
    if (!validOptionalPort(colonPort)) {
      return fail("invalid port \"" + std::string(colonPort) + "\" after host");
    }
  }
  return unescape(host, Part::host, nullptr);
}

Status splitAuthority(std::string_view authority, UrlText& u) {
  size_t at = authority.rfind('@');
  u.host = at == std::string_view::npos ? authority : authority.substr(at + 1);
  TRY(checkHost(u.host));
  if (at == std::string_view::npos) return {};
  std::string_view info = authority.substr(0, at);
  if (!std::all_of(info.begin(), info.end(), userInfoChar)) return fail("invalid userinfo");
  size_t colon = info.find(':');
  TRY(unescape(info.substr(0, colon), Part::userInfo, nullptr));
  if (colon != std::string_view::npos) {
    TRY(unescape(info.substr(colon + 1), Part::userInfo, nullptr));  // checked, not kept
  }
  u.hasUser = true;
  u.user = info.substr(0, colon);
  u.userInfo = info;
  return {};
}

Result<UrlText> splitWhole(std::string_view text) {
  // Every byte is looked at without an early way out, which the compiler turns into a few wide
  // compares: this runs once over every line of a subscription.
  bool control = false;
  for (char c : text) control |= static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
  if (control) return fail("invalid control character in URL");
  UrlText u;
  std::string_view rest = text;
  size_t hash = rest.find('#');
  if (hash != std::string_view::npos) {
    u.fragment = rest.substr(hash + 1);
    rest = rest.substr(0, hash);
  }

  // The scheme: a letter, then letters, digits, '+', '-' or '.', ended by ':'. Anything else
  // before the first ':' means the text has no scheme.
  for (size_t i = 0; i < rest.size(); ++i) {
    char c = rest[i];
    bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (letter) continue;
    if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.') {
      if (i == 0) break;
      continue;
    }
    if (c == ':') {
      if (i == 0) return fail("missing protocol scheme");
      u.scheme = rest.substr(0, i);
      rest = rest.substr(i + 1);
    }
    break;
  }

  if (size_t q = rest.find('?'); q != std::string_view::npos) {
    u.rawQuery = rest.substr(q + 1);
    rest = rest.substr(0, q);
  }

  if (rest.empty() || rest[0] != '/') {
    if (!u.scheme.empty()) {
      // An opaque form such as "mailto:x": no authority and no path of ours.
      TRY(unescape(u.fragment, Part::fragment, nullptr));
      return u;
    }
    std::string_view first = rest.substr(0, rest.find('/'));
    if (first.find(':') != std::string_view::npos) {
      return fail("first path segment in URL cannot contain colon");
    }
  }

  if ((!u.scheme.empty() || !rest.starts_with("///")) && rest.starts_with("//")) {
    rest = rest.substr(2);
    size_t slash = rest.find('/');
    TRY(splitAuthority(rest.substr(0, slash), u));
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  }

  TRY(unescape(rest, Part::path, nullptr));
  u.path = rest;
  TRY(unescape(u.fragment, Part::fragment, nullptr));
  return u;
}

}  // namespace

Result<UrlText> splitUrl(std::string_view text) {
  auto u = splitWhole(text);
  if (!u) return fail("parse \"" + std::string(text) + "\": " + u.error().text);
  return u;
}

void splitHostPort(std::string_view host, std::string_view& hostname, std::string_view& port) {
  hostname = host;
  port = {};
  size_t colon = hostname.rfind(':');
  if (colon != std::string_view::npos && validOptionalPort(hostname.substr(colon))) {
    port = hostname.substr(colon + 1);
    hostname = hostname.substr(0, colon);
  }
  if (hostname.size() >= 2 && hostname.front() == '[' && hostname.back() == ']') {
    hostname = hostname.substr(1, hostname.size() - 2);
  }
}

Result<Url> parseUrl(std::string_view text) {
  UrlText t = TRY(splitUrl(text));
  // The parts are checked: decoding them cannot fail.
  auto decoded = [](std::string_view part) { return decode(part, Part::path).value_or(""); };
  Url u;
  u.scheme = toLowerAscii(t.scheme);
  u.hasUser = t.hasUser;
  u.user = decoded(t.user);
  u.userInfo = decoded(t.userInfo);
  u.host = decoded(t.host);
  std::string_view hostname;
  std::string_view port;
  splitHostPort(u.host, hostname, port);
  u.hostname = std::string(hostname);
  u.port = std::string(port);
  u.path = decoded(t.path);
  u.rawQuery = std::string(t.rawQuery);
  u.fragment = decoded(t.fragment);
  return u;
}

Result<QueryList> parseQuery(std::string_view rawQuery) {
  QueryList out;
  if (!rawQuery.empty()) out.reserve(size_t(std::count(rawQuery.begin(), rawQuery.end(), '&')) + 1);
  while (!rawQuery.empty()) {
    size_t amp = rawQuery.find('&');
    std::string_view pair = rawQuery.substr(0, amp);
    rawQuery = amp == std::string_view::npos ? std::string_view() : rawQuery.substr(amp + 1);
    if (pair.empty()) continue;
    size_t eq = pair.find('=');
    std::string key = TRY(decode(pair.substr(0, eq), Part::query));
    std::string_view rawValue =
        eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
    std::string value = TRY(decode(rawValue, Part::query));
    out.emplace_back(std::move(key), std::move(value));
  }
  return out;
}

Result<std::string> percentDecode(std::string_view s, bool plusIsSpace) {
  return decode(s, plusIsSpace ? Part::query : Part::path);
}

Status checkEscapes(std::string_view s) {
  return unescape(s, Part::path, nullptr);
}

}  // namespace murn
