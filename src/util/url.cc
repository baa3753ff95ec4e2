#include "util/url.h"

#include <algorithm>

#include "util/url_chars.h"

namespace murn {
namespace {

enum class Part { userInfo, host, path, fragment, query };

bool userInfoChar(char c) {
  return urlUserInfoBytes.has(c);
}

// Whether `c` is copied as it is: not an escape, not a '+' of a query, not a byte a host name
// may not hold.
bool plainIn(char c, Part part) {
  if (c == '%') return false;
  if (part == Part::query) return c != '+';
  if (part == Part::host) return urlHostBytes.has(c);
  return true;
}

Result<std::string> unescape(std::string_view s, Part part) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    // The run of bytes that are copied unchanged, then the one byte that ends it.
    size_t end = i;
    while (end < s.size() && plainIn(s[end], part)) ++end;
    out.append(s.data() + i, end - i);
    if (end == s.size()) break;
    i = end;
    char c = s[i];
    if (c == '%') {
      if (!validEscapeAt(s, i)) {
        std::string_view bad = s.substr(i, std::min<size_t>(3, s.size() - i));
        return fail("invalid URL escape \"" + std::string(bad) + "\"");
      }
      out.push_back(static_cast<char>(hexValue(s[i + 1]) * 16 + hexValue(s[i + 2])));
      i += 3;
    } else if (c == '+') {  // only a query's '+' ends a run
      out.push_back(' ');
      ++i;
    } else {
      return fail("invalid character \"" + std::string(1, c) + "\" in host name");
    }
  }
  return out;
}

Result<std::string> parseHost(std::string_view host) {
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
  return unescape(host, Part::host);
}

Status parseAuthority(std::string_view authority, Url& u) {
  size_t at = authority.rfind('@');
  u.host = TRY(parseHost(at == std::string_view::npos ? authority : authority.substr(at + 1)));
  if (at == std::string_view::npos) return {};
  std::string_view info = authority.substr(0, at);
  if (!std::all_of(info.begin(), info.end(), userInfoChar)) return fail("invalid userinfo");
  std::string user = TRY(unescape(info.substr(0, info.find(':')), Part::userInfo));
  if (size_t colon = info.find(':'); colon != std::string_view::npos) {
    TRY(unescape(info.substr(colon + 1), Part::userInfo));  // checked, not kept
  }
  u.hasUser = true;
  u.user = std::move(user);
  return {};
}

// Splits `host` into name and port at the last ':' followed by digits only, and drops the
// brackets of an IPv6 literal.
void splitHostPort(Url& u) {
  std::string_view h = u.host;
  size_t colon = h.rfind(':');
  if (colon != std::string_view::npos && validOptionalPort(h.substr(colon))) {
    u.port = std::string(h.substr(colon + 1));
    h = h.substr(0, colon);
  }
  if (h.size() >= 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
  u.hostname = std::string(h);
}

Result<Url> parseWhole(std::string_view text) {
  // Every byte is looked at without an early way out, which the compiler turns into a few wide
  // compares: this runs once over every line of a subscription.
  bool control = false;
  for (char c : text) control |= static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
  if (control) return fail("invalid control character in URL");
  Url u;
  std::string_view rest = text;
  size_t hash = rest.find('#');
  std::string_view frag;
  if (hash != std::string_view::npos) {
    frag = rest.substr(hash + 1);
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
      u.scheme = std::string(rest.substr(0, i));
      std::transform(u.scheme.begin(), u.scheme.end(), u.scheme.begin(),
                     [](char ch) { return ch >= 'A' && ch <= 'Z' ? char(ch - 'A' + 'a') : ch; });
      rest = rest.substr(i + 1);
    }
    break;
  }

  if (size_t q = rest.find('?'); q != std::string_view::npos) {
    u.rawQuery = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }

  if (rest.empty() || rest[0] != '/') {
    if (!u.scheme.empty()) {
      // An opaque form such as "mailto:x": no authority and no path of ours.
      u.fragment = TRY(unescape(frag, Part::fragment));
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
    std::string_view authority = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    TRY(parseAuthority(authority, u));
    splitHostPort(u);
  }

  u.path = TRY(unescape(rest, Part::path));
  u.fragment = TRY(unescape(frag, Part::fragment));
  return u;
}

}  // namespace

Result<Url> parseUrl(std::string_view text) {
  auto u = parseWhole(text);
  if (!u) return fail("parse \"" + std::string(text) + "\": " + u.error().text);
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
    std::string key = TRY(unescape(pair.substr(0, eq), Part::query));
    std::string_view rawValue =
        eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
    std::string value = TRY(unescape(rawValue, Part::query));
    out.emplace_back(std::move(key), std::move(value));
  }
  return out;
}

}  // namespace murn
