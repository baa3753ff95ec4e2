// Share links: one "vless://" or "trojan://" URI describing one proxy server. Pure, any thread.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "records.h"
#include "util/result.h"

namespace murn {

// Turns one link (already trimmed) into a Server, or refuses it. Checks in order: the URI parses
// (error: the URL parser's text); the scheme is vless or trojan ("протокол %s не поддерживается");
// host, port 1..65535 and a non-empty user name are present ("неполная ссылка"); reality carries
// a public key ("reality без публичного ключа"); the transport is tcp, ws, grpc or httpupgrade
// ("транспорт %s не поддерживается"). The security word (after its default) must be "none", "tls"
// or "reality" ("защита %s не поддерживается"), checked before the key. Last, the values the core
// refuses at start (sub/core_values.h) are turned away where the outbound would carry them: the
// fingerprint after its fallback with TLS or REALITY ("отпечаток TLS %s не поддерживается"), the
// REALITY key and short id ("неверный публичный ключ reality", "неверный short id reality") and
// a VLESS flow over plain TCP ("flow %s не поддерживается").
//
// The usual forms are read on views of the link, with a string made only for each value the server
// keeps; the rest (escapes in the host, the user info, a query key or a checked word), and the text
// of a refusal of the URL's form, come from the general URL reader. Either way the answer is
// parseLinkByUrl's.
[[nodiscard]] Result<Server> parseLink(std::string_view link);

// parseLink without its refusals' texts, for the many lines of a subscription: the same server,
// or nullopt where parseLink refuses.
std::optional<Server> serverOfLink(std::string_view link);

// serverOfLink onto the end of `servers`: true when the link gives a server, made in its place
// there; false (`servers` unchanged) when it is refused. `text`, when given, is the text that holds
// `link` (a subscription's lines): the reading may then look at the bytes after the link, though it
// never uses them, which spares it the care that a text's last bytes need.
bool appendServer(std::string_view link, std::vector<Server>& servers, std::string_view text = {});

// parseLink through the general URL reader (util/url.h) alone: parseUrl, parseQuery, then the
// checks. What parseLink's quicker reading is held to.
[[nodiscard]] Result<Server> parseLinkByUrl(std::string_view link);

}  // namespace murn
