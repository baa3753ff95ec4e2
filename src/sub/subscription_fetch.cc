#include <algorithm>
#include <chrono>
#include <limits>

#include "os/http_client.h"
#include "sub/link_rules.h"
#include "sub/subscription.h"
#include "util/strings.h"
#include "version.h"

namespace murn {
namespace {

// A header that panels set to "true" when the subscription's device limit turned this device away.
bool deviceLimitSaid(const HttpResponse& resp) {
  for (const char* name : {"x-hwid-limit", "x-hwid-max-devices-reached", "x-hwid-not-supported"}) {
    if (equalsNoCase(trimSpace(resp.header(name)), "true")) return true;
  }
  return false;
}

// Why an answer gave no server: the provider's device limit, its notices alone, or nothing usable.
Error noServersError(const HttpResponse& resp, const SubInfo& info) {
  if (deviceLimitSaid(resp)) {
    std::string said = !info.Announce.empty()  ? info.Announce
                       : !info.Notices.empty() ? info.Notices.front()
                                               : "";
    if (said.empty()) {
      return Error{
          "достигнут предел устройств подписки — отключите лишнее устройство в личном "
          "кабинете провайдера"};
    }
    return Error{"достигнут предел устройств подписки: " + said};
  }
  if (!info.Notices.empty()) {
    std::string all;
    for (const std::string& n : info.Notices) all += (all.empty() ? "" : "; ") + n;
    return Error{"провайдер не выдал серверов: " + all};
  }
  return errNoServers;
}

}  // namespace

FetchResult fetchSubscriptionRaw(std::string_view link, std::chrono::milliseconds timeout,
                                 const std::function<void(const Server&)>& each,
                                 const DeviceInfo& device) {
  FetchResult out;
  if (!subscriptionUrl(link)) {
    out.error = Error{"неверная ссылка подписки"};
    return out;
  }

  HttpRequest req;
  req.url = std::string(trimSpace(link));
  req.headers = {{"User-Agent", userAgent}, {"Accept", "*/*"}};
  for (auto& h : deviceHeaders(device)) req.headers.push_back(std::move(h));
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
    BodyTally tally = forEachServer(body, [&](const Server& s) {
      any = true;
      each(s);
    });
    info.Skipped = tally.Skipped;
    info.SkippedBy = std::move(tally.SkippedBy);
    info.Notices = std::move(tally.Notices);
  } else {
    info = parseSubscriptionBody(body);
    any = !info.Servers.empty();
  }
  info.Title = decodeTitle(resp->header("Profile-Title"));
  parseUserInfo(resp->header("Subscription-Userinfo"), info);
  parseProviderHeaders([&](std::string_view name) { return resp->header(name); }, info);
  info.Fetched = std::chrono::duration_cast<std::chrono::seconds>(
                     std::chrono::system_clock::now().time_since_epoch())
                     .count();
  if (!any) out.error = noServersError(*resp, info);
  out.info = std::make_shared<const SubInfo>(std::move(info));
  if (body.capacity() - body.size() > body.size() / 8) body.shrink_to_fit();
  out.raw = std::move(body);
  return out;
}

}  // namespace murn
