#include <chrono>
#include <limits>

#include "os/http_client.h"
#include "sub/link_rules.h"
#include "sub/subscription.h"
#include "util/strings.h"
#include "version.h"

namespace murn {

FetchResult fetchSubscriptionWith(std::string_view link,
                                  const std::function<void(const std::string&)>& onBody,
                                  std::chrono::milliseconds timeout) {
  FetchResult out;
  if (!subscriptionUrl(link)) {
    out.error = Error{"неверная ссылка подписки"};
    return out;
  }

  HttpRequest req;
  req.url = std::string(trimSpace(link));
  req.headers = {{"User-Agent", userAgent}, {"Accept", "*/*"}};
  req.timeout = timeout;
  req.maxBody = std::numeric_limits<uint64_t>::max();
  // Only a 200 answer's body is read; any other is judged by its status alone. The body is kept up
  // to the cap; the transfer stops there without an error.
  bool answered = false;
  req.onHead = [&](const HttpResponse& head) {
    answered = true;
    return head.status == 200;
  };
  std::string body;
  req.onChunk = [&](std::string_view piece, int64_t, int64_t) {
    size_t room = size_t(maxSubscriptionBody - body.size());
    body.append(piece.substr(0, room));
    return body.size() < maxSubscriptionBody;
  };

  HttpClient client;
  auto resp = client.send(req);
  if (!resp) {
    // A failure after the answer came is a read error of its body and travels unchanged.
    out.error = answered ? resp.error() : Error{"сервер подписки недоступен: " + resp.error().text};
    return out;
  }
  if (resp->status == 404) {
    out.error = Error{"подписка не найдена — проверьте ссылку в личном кабинете"};
    return out;
  }
  if (resp->status != 200) {
    out.error = Error{"сервер подписки ответил HTTP " + std::to_string(resp->status)};
    return out;
  }
  if (onBody) onBody(body);
  SubInfo info = parseSubscriptionBody(body);
  info.Title = decodeTitle(resp->header("Profile-Title"));
  parseUserInfo(resp->header("Subscription-Userinfo"), info);
  info.Fetched = std::chrono::duration_cast<std::chrono::seconds>(
                     std::chrono::system_clock::now().time_since_epoch())
                     .count();
  if (info.Servers.empty()) out.error = errNoServers;
  out.info = std::make_shared<const SubInfo>(std::move(info));
  return out;
}

FetchResult fetchSubscriptionRaw(std::string_view link, std::chrono::milliseconds timeout) {
  std::string raw;
  FetchResult out = fetchSubscriptionWith(
      link, [&](const std::string& body) { raw = body; }, timeout);
  out.raw = std::move(raw);
  return out;
}

}  // namespace murn
