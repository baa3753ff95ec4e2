// The core's JSON configuration (sing-box 1.12 schema) built from the resolved servers and the
// user's settings. Two shapes: the TUN mode takes over the machine's routing through a TUN
// interface; the proxy mode opens the local mixed HTTP/SOCKS inbound on 127.0.0.1:proxyPort.
// Everything goes to the outbound "proxy" except private addresses, the servers' own IPv4
// addresses and, with ruDirect, the Russian domain suffixes below, which go "direct".
//
// The core refuses unknown keys, so only the members written here may ever appear. Pure
// functions, any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "records.h"
#include "util/json_text.h"

namespace murn {

// Suffixes routed past the tunnel with ruDirect: Russian top-level domains first, then large
// Russian services.
inline constexpr std::array<const char*, 22> ruDomains = {
    "ru",           "su",           "xn--p1ai",   "xn--d1acj3b", "xn--80asehdb", "yandex.net",
    "yandex.com",   "ya.ru",        "vk.com",     "vk.me",       "userapi.com",  "mail.ru",
    "gosuslugi.ru", "sberbank.ru",  "tinkoff.ru", "tbank.ru",    "ozon.ru",      "wildberries.ru",
    "avito.ru",     "kinopoisk.ru", "rutube.ru",  "dzen.ru",
};

// How the program steers a running core's automatic choice (two or more servers): the core's
// control API on 127.0.0.1:apiPort, guarded by `secret` (a bearer token; it appears nowhere but in
// the configuration), and a second mixed inbound "check-in" on 127.0.0.1:checkPort whose traffic
// goes to the selector "check" alone, so that a candidate is checked before the traffic moves to
// it. The selector "proxy" then holds "auto" and every server, so that the traffic can be pinned
// to one, and closes the connections of the server it leaves.
struct CoreControl {
  int apiPort = 0;
  int checkPort = 0;
  std::string secret;
};

// Tags the control works with.
inline constexpr const char* proxyTag = "proxy";
inline constexpr const char* autoTag = "auto";
inline constexpr const char* checkTag = "check";

// The whole configuration as a JSON map (keys sorted at every level).
//   servers  the subscription's servers after resolveServers; at least one (callers refuse an
//            empty list before)
//   mode     Mode::tun for the TUN shape, Mode::proxy for the proxy shape
//   index    the chosen server; negative or not below servers.size() means automatic choice
//   tunAddr  the TUN address in CIDR form; empty falls back to the first TUN candidate
//   control  used only with the automatic choice over two or more servers; without it the core's
//            URL test alone chooses
Json configJson(const std::vector<Server>& servers, Mode mode, int64_t index, bool ruDirect,
                const std::string& tunAddr, const std::optional<CoreControl>& control = {});

// configJson written as the core reads it: two-space indent, keys in ascending byte order,
// "<", ">" and "&" escaped, no trailing newline. Cannot fail: invalid UTF-8 is replaced.
std::string buildConfig(const std::vector<Server>& servers, Mode mode, int64_t index, bool ruDirect,
                        const std::string& tunAddr, const std::optional<CoreControl>& control = {});

}  // namespace murn
