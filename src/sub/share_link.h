// Share links: one "vless://" or "trojan://" URI describing one proxy server, read the way the
// panels that run Xray-core servers write them. Pure, any thread.
#pragma once

#include <string>
#include <string_view>

#include "records.h"
#include "util/result.h"

namespace murn {

// What one line of a subscription holds: a server, a message of the provider written as an entry
// of the list, or a link the program leaves out, with the short word the page counts it under.
struct LinkLine {
  enum class Kind { server, notice, refused };
  Kind kind = Kind::refused;
  Server server;       // server
  std::string notice;  // notice: the entry's name, trimmed (may be empty)
  std::string reason;  // refused: "xhttp", "шифрование VLESS", "vmess", …
  std::string text;    // refused: the whole sentence
};

// Reads one link (already trimmed). The link is read by the URL rules of util/url.h (splitUrl);
// only the parts a server keeps are decoded. In order:
//   - the URI parses, its query's escapes included (the URL reader's text; reason "ошибка в
//     ссылке");
//   - an entry no client can reach is the provider's notice: the unspecified address (0.0.0.0,
//     ::) at any port, or port 1 with the nil user id or a loopback address;
//   - the scheme is vless or trojan ("протокол %s не поддерживается"; reason: the scheme, or "не
//     ссылка" without one);
//   - host, port 1..65535 and a user are present ("неполная ссылка"). The VLESS id is the user
//     name; the Trojan password is the whole user info, ':' and all;
//   - the security word (default "none" for vless, "tls" for trojan) is none, tls or reality
//     ("защита %s не поддерживается"), reality carries a public key;
//   - the transport ("raw" is tcp) is tcp, ws, grpc or httpupgrade ("транспорт %s не
//     поддерживается"; reason: the transport), and tcp's headerType is none or http;
//   - VLESS asks for no encryption of its own ("none" or nothing: the core has no VLESS
//     Encryption), and TLS pins no certificate (pcs, vcn) unless the link turns checks off itself
//     with allowInsecure=1: the core cannot check a pin, and the program never turns checks off;
//   - the values the core refuses at start (sub/core_values.h), where the outbound would carry
//     them: the fingerprint ("randomizednoalpn" is "randomized"), the REALITY key and short id,
//     the VLESS flow over plain TCP ("xtls-rprx-vision-udp443" is "xtls-rprx-vision").
// A ws or httpupgrade path loses its early-data hint "?ed=N", which becomes EarlyData.
[[nodiscard]] LinkLine readLink(std::string_view link);

// readLink for a link that must give a server: the refusal's sentence is the error, and a notice
// is refused with "запись провайдера, а не сервер: %s".
[[nodiscard]] Result<Server> parseLink(std::string_view link);

}  // namespace murn
