// A subscription as provider panels serve it, on a FixtureServer (127.0.0.1 at a random port of the
// network namespace of the thread that makes it, and that must also destroy it). GET `path`
// answers the base64 of the entries, one per line, with the panel's headers:
//   profile-title: base64:<title>           subscription-userinfo: upload=..; download=..; ...
//   profile-update-interval: <hours>        support-url, profile-web-page-url
//   announce: base64:<text>
// With a device limit of N, the first N devices ("x-hwid") are served; a request without "x-hwid",
// or from a device past the limit, gets a single notice entry instead, whose message is
// `deviceLimitNotice`, with the headers "x-hwid-limit: true" and that message as the
// announcement, as one panel answers it.
// The headers of every request are kept. The server's threads run the handler; every method may be
// called from any thread. Native builds only, like the namespace tests that use it.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "support/fixture_server.h"

namespace murn::test {

// What the panel says about the subscription, in its headers.
struct PanelProfile {
  std::string title = "Мой VPN · Премиум";
  int64_t upload = 1610612736;    // 1.5 GiB
  int64_t download = 8589934592;  // 8 GiB
  int64_t total = 107374182400;   // 100 GiB
  int64_t expire = 1830297600;    // 2028-01-01
  int64_t updateHours = 12;
  std::string supportUrl = "https://support.example/help";
  std::string pageUrl = "https://panel.example/sub/abc";
  std::string announce = "Плановые работы 12 мая с 03:00 до 05:00 МСК — возможны перерывы.";
};

inline constexpr const char* deviceLimitNotice =
    "Достигнут лимит устройств — отключите старое устройство в личном кабинете";

// `text` with every byte but letters, digits and "-._~" percent-encoded, as panels write names.
std::string percentEncoded(const std::string& text);

// A provider's message written as an entry of the list: the nil user at 0.0.0.0 port 1 with the
// message as its name, percent-encoded.
std::string noticeEntry(const std::string& message);

class PanelSubscription {
 public:
  static constexpr const char* path = "/api/sub/3f9a1c2e7b";

  explicit PanelSubscription(std::vector<std::string> entries, PanelProfile profile = {});

  std::string url() const;  // "http://127.0.0.1:PORT" + path
  const PanelProfile& profile() const { return profile_; }
  // How many devices the subscription serves; -1 (the start) for no limit.
  void setDeviceLimit(int devices);
  // The requests of `path` answered so far, in order.
  std::vector<FixtureRequest> requests() const;

 private:
  FixtureReply answer(const FixtureRequest& r);

  const std::vector<std::string> entries_;
  const PanelProfile profile_;
  mutable std::mutex mu_;  // guards deviceLimit_, devices_ and requests_
  int deviceLimit_ = -1;
  std::vector<std::string> devices_;  // the devices served, in the order they came
  std::vector<FixtureRequest> requests_;
  FixtureServer server_;  // last: stopped first, while the rest is still there
};

}  // namespace murn::test
