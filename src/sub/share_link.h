// Share links: one "vless://" or "trojan://" URI describing one proxy server. Pure, any thread.
#pragma once

#include <string_view>

#include "records.h"
#include "util/result.h"

namespace murn {

// Turns one link (already trimmed) into a Server, or refuses it. The link is read by the URL rules
// of util/url.h (splitUrl); only the parts a server keeps are decoded. Checks in order: the URI
// parses, its query's escapes included (error: the URL reader's text); the scheme is vless or
// trojan ("протокол %s не поддерживается"); host, port 1..65535 and a non-empty user name are
// present ("неполная ссылка"); the security word (after its default) is "none", "tls" or "reality"
// ("защита %s не поддерживается"); reality carries a public key ("reality без публичного ключа");
// the transport is tcp, ws, grpc or httpupgrade ("транспорт %s не поддерживается"). Last, the
// values the core refuses at start (sub/core_values.h) are turned away where the outbound would
// carry them: the fingerprint after its fallback with TLS or REALITY ("отпечаток TLS %s не
// поддерживается"), the REALITY key and short id ("неверный публичный ключ reality", "неверный
// short id reality") and a VLESS flow over plain TCP ("flow %s не поддерживается").
[[nodiscard]] Result<Server> parseLink(std::string_view link);

}  // namespace murn
