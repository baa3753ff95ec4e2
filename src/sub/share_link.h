// Share links: one "vless://" or "trojan://" URI describing one proxy server. Pure, any thread.
#pragma once

#include <string_view>

#include "records.h"
#include "util/result.h"

namespace murn {

// Turns one link (already trimmed) into a Server, or refuses it. Checks in order: the URI parses
// (error: the URL parser's text); the scheme is vless or trojan ("протокол %s не поддерживается");
// host, port 1..65535 and a non-empty user name are present ("неполная ссылка"); reality carries
// a public key ("reality без публичного ключа"); the transport is tcp, ws, grpc or httpupgrade
// ("транспорт %s не поддерживается").
[[nodiscard]] Result<Server> parseLink(std::string_view link);

}  // namespace murn
