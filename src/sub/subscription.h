// Subscriptions: download one (fetch) and turn its body and headers into a SubInfo (parse).
// Pure functions apart from the fetch, which does blocking network I/O on the calling thread and
// takes no lock. Every error text is the sentence the user sees.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "records.h"
#include "util/result.h"

namespace murn {

// "в подписке нет поддерживаемых серверов": a subscription without one usable server.
extern const Error errNoServers;

// Byte cap of a downloaded subscription body; the rest is cut off without an error.
inline constexpr uint64_t maxSubscriptionBody = 2u << 20;

// Share links one per line, plain or base64 as a whole. Never fails: lines that are not supported
// share links are counted in Skipped. Title, traffic, expiry and fetch time stay zero.
SubInfo parseSubscriptionBody(std::string_view body);

// The same reading, each server handed to `each` as it is found instead of kept; returns the
// number of lines skipped. Servers come in the order of their lines.
int64_t forEachServer(std::string_view body, const std::function<void(const Server&)>& each);

// The "Profile-Title" header: "base64:" + base64 is decoded; anything else (or a failed decode)
// is taken as it is.
std::string decodeTitle(std::string_view header);

// The "Subscription-Userinfo" header ("upload=1; download=2; total=3; expire=4") into Expire,
// Total and Used (= upload + download, saturating at the 64-bit limits).
void parseUserInfo(std::string_view header, SubInfo& info);

// What a fetch gives: the subscription (when a body was parsed) and the error (none on success).
// With errNoServers both are set.
struct FetchResult {
  SubPtr info;
  std::string raw;  // the body as downloaded, before any decoding; "" when none was read
  std::optional<Error> error;
};

// GETs the link (20 s in all, at most 10 redirects, proxy variables honoured, TLS verified) and
// parses the answer, keeping the body text in `raw`. With `each`, the servers are handed to it one
// at a time (forEachServer) and info->Servers stays empty. Errors: "неверная ссылка подписки" (not
// an http(s) link with a host; nothing is sent), "сервер подписки недоступен: %v", "подписка не
// найдена — проверьте ссылку в личном кабинете" (404), "сервер подписки ответил HTTP %d" (any
// other status but 200), the read error itself, errNoServers (also when `each` got none).
FetchResult fetchSubscriptionRaw(std::string_view link,
                                 std::chrono::milliseconds timeout = std::chrono::seconds(20),
                                 const std::function<void(const Server&)>& each = nullptr);

}  // namespace murn
