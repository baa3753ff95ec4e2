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
#include "sub/device.h"
#include "util/result.h"

namespace murn {

// "в подписке нет поддерживаемых серверов": a subscription without one usable server.
extern const Error errNoServers;

// Byte cap of a downloaded subscription body; the rest is cut off without an error.
inline constexpr uint64_t maxSubscriptionBody = 2u << 20;

// How many notices of the provider a subscription keeps, and how long each may be.
inline constexpr size_t maxNotices = 20;
inline constexpr size_t maxNoticeBytes = 300;
// How many reasons for left-out lines are told apart; the rest are counted under "другое".
inline constexpr size_t maxSkipReasons = 12;

// What the lines of a body give besides its servers (readLink of sub/share_link.h): the lines
// left out, in all and by reason (largest count first, the first seen first on a tie), and the
// provider's notices in their order, repeats and empty ones left out, each a plainText.
struct BodyTally {
  int64_t Skipped = 0;
  std::vector<SkipCount> SkippedBy;
  std::vector<std::string> Notices;
};

// Share links one per line, plain or base64 as a whole. Never fails: lines that are not supported
// share links are counted in Skipped and SkippedBy, the provider's notices kept in Notices. Title,
// traffic, expiry, fetch time and the provider's headers stay empty.
SubInfo parseSubscriptionBody(std::string_view body);

// The same reading, each server handed to `each` as it is found instead of kept. Servers come in
// the order of their lines.
BodyTally forEachServer(std::string_view body, const std::function<void(const Server&)>& each);

// The "Profile-Title" header: "base64:" + base64 is decoded; anything else (or a failed decode)
// is taken as it is.
std::string decodeTitle(std::string_view header);

// The "Subscription-Userinfo" header ("upload=1; download=2; total=3; expire=4") into Expire,
// Total and Used (= upload + download, saturating at the 64-bit limits).
void parseUserInfo(std::string_view header, SubInfo& info);

// How long the provider's announcement may be.
inline constexpr size_t maxAnnounceBytes = 1000;

// The provider's headers besides title and traffic, into `info`: "announce" (plain or
// "base64:…" as decodeTitle reads it, then a plainText of at most maxAnnounceBytes),
// "support-url" and "profile-web-page-url" (kept only when an https link with a host),
// "profile-update-interval" (whole hours; 0 when absent, not a number or not above 0). `header`
// gives a header's first value, names compared without case, "" when absent.
void parseProviderHeaders(const std::function<std::string(std::string_view name)>& header,
                          SubInfo& info);

// What a fetch gives: the subscription (when a body was parsed) and the error (none on success).
// With errNoServers both are set.
struct FetchResult {
  SubPtr info;
  std::string raw;  // the body as downloaded, before any decoding; "" when none was read
  std::optional<Error> error;
};

// GETs the link (20 s in all, at most 10 redirects, proxy variables honoured, TLS verified) and
// parses the answer and the provider's headers, keeping the body text in `raw`. The request names
// `device` (deviceHeaders of sub/device.h; none when it is empty). With `each`, the servers are
// handed to it one at a time (forEachServer) and info->Servers stays empty. Errors: "неверная
// ссылка подписки" (not an http(s) link with a host; nothing is sent), "сервер подписки
// недоступен: %v", "подписка не найдена — проверьте ссылку в личном кабинете" (404), "сервер
// подписки ответил HTTP %d" (any other status but 200), the read error itself; for an answer
// without a server: "достигнут предел устройств подписки…" when the provider's headers say so
// (with its announcement or first notice), "провайдер не выдал серверов: %s" with its notices when
// it sent only those, errNoServers otherwise.
FetchResult fetchSubscriptionRaw(std::string_view link,
                                 std::chrono::milliseconds timeout = std::chrono::seconds(20),
                                 const std::function<void(const Server&)>& each = nullptr,
                                 const DeviceInfo& device = {});

}  // namespace murn
