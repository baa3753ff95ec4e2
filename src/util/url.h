// A URI split into the parts the program uses, by the usual rules for scheme://user:pass@host:port
// /path?query#fragment. Pure functions, any thread.
//   - the scheme is lower-cased; a text without "scheme:" parses with an empty scheme;
//   - the user name is the user info before its first ':'; both are kept, percent-decoded;
//   - host and port split at the last ':' followed by digits only; any other port form fails;
//     the brackets of an IPv6 literal are removed in `hostname`;
//   - path and fragment are percent-decoded; an invalid percent escape anywhere fails the parse.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/result.h"

namespace murn {

struct Url {
  std::string scheme;    // lower case
  bool hasUser = false;  // the authority held "userinfo@"
  std::string user;      // decoded user name
  std::string userInfo;  // decoded user info, a password after ':' included
  std::string host;      // the authority without user info, as written: "[::1]:443", "a.b:80"
  std::string hostname;  // host without port and without IPv6 brackets
  std::string port;      // decimal digits, or ""
  std::string path;      // decoded
  std::string rawQuery;  // after '?', before '#', undecoded
  std::string fragment;  // decoded
};

using QueryList = std::vector<std::pair<std::string, std::string>>;

// The error text names the problem and the input, e.g. `invalid URL escape "%zz"`.
[[nodiscard]] Result<Url> parseUrl(std::string_view text);

// The parts parseUrl reads, as views of the text, not decoded: for a reader that decodes only the
// parts it keeps. Each is checked as parseUrl checks it (every escape whole, a host of host bytes).
struct UrlText {
  std::string_view scheme;    // as written
  bool hasUser = false;       // the authority held "userinfo@"
  std::string_view user;      // the user info before its first ':'
  std::string_view userInfo;  // the whole user info
  std::string_view host;      // the authority without user info
  std::string_view path;      // "" in an opaque form such as "mailto:x"
  std::string_view rawQuery;  // after '?', before '#'
  std::string_view fragment;
};

// parseUrl without the decoding: the same refusals with the same texts. Views of `text`.
[[nodiscard]] Result<UrlText> splitUrl(std::string_view text);

// A host as parseUrl splits it once decoded: the port after the last ':' followed by digits only
// ("" when none), the name before it without the brackets of an IPv6 literal. Views of `host`.
void splitHostPort(std::string_view host, std::string_view& hostname, std::string_view& port);

// Splits at '&' into key=value pairs in order, both decoded with '+' as a space. An invalid
// escape fails the whole query.
[[nodiscard]] Result<QueryList> parseQuery(std::string_view rawQuery);

// Percent-decoding; with `plusIsSpace` a '+' reads as a space (form values).
[[nodiscard]] Result<std::string> percentDecode(std::string_view s, bool plusIsSpace);

// Every escape of `s` is whole; otherwise the error percentDecode gives.
[[nodiscard]] Status checkEscapes(std::string_view s);

}  // namespace murn
