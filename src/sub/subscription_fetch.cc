#include <algorithm>
#include <chrono>
#include <limits>

#include "os/http_client.h"
#include "sub/link_rules.h"
#include "sub/subscription.h"
#include "util/strings.h"
#include "version.h"

namespace murn {

FetchResult fetchSubscriptionRaw(std::string_view link, std::chrono::milliseconds timeout,
                                 const std::function<void(const Server&)>& each) {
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
  req.onChunk = [&](std::string_view piece, int64_t, int64_t total) {
    // An announced length sizes the body at once, so the text kept is not kept twice over.
    if (body.empty() && total > 0)
      body.reserve(size_t(std::min<uint64_t>(total, maxSubscriptionBody)));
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
  SubInfo info;
  bool any = false;
  if (each) {
    info.Skipped = forEachServer(body, [&](const Server& s) {
      any = true;
      each(s);
    });
  } else {
    info = parseSubscriptionBody(body);
    any = !info.Servers.empty();
  }
  info.Title = decodeTitle(resp->header("Profile-Title"));
  parseUserInfo(resp->header("Subscription-Userinfo"), info);
  info.Fetched = std::chrono::duration_cast<std::chrono::seconds>(
                     std::chrono::system_clock::now().time_since_epoch())
                     .count();
  if (!any) out.error = errNoServers;
  out.info = std::make_shared<const SubInfo>(std::move(info));
  if (body.capacity() - body.size() > body.size() / 8) body.shrink_to_fit();
  out.raw = std::move(body);
  return out;
}

}  // namespace murn
