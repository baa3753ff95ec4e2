/*
 * Serves a fixed list of entries as a subscription and decides per request whether the caller gets
 * that list or a single notice. The constructor registers answer() as the handler; it runs on the
 * server's threads, records the request and settles the device's place under mu_, the lock
 * setDeviceLimit() and requests() also take. entries_ and profile_ are const, so the reply is
 * built after the lock is released.
 */
#include "support/panel_subscription.h"

#include <algorithm>
#include <cctype>

#include "support/base64_encode.h"

namespace murn::test {
namespace {

std::string panelBody(const std::vector<std::string>& entries) {
  std::string lines;
  for (const std::string& e : entries) lines += e + "\n";
  return encodeB64(lines);
}

}  // namespace

std::string percentEncoded(const std::string& text) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  // A plain char may be negative, for which isalnum is undefined and the shift would give a bad
  // index. Byte 0xD0 becomes "%D0": the high half is 13, the low half 0.
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out.push_back(char(c));
    } else {
      out += {'%', hex[c >> 4], hex[c & 15]};
    }
  }
  return out;
}

std::string noticeEntry(const std::string& message) {
  return "vless://00000000-0000-0000-0000-000000000000@0.0.0.0:1?encryption=none&type=tcp#" +
         percentEncoded(message);
}

PanelSubscription::PanelSubscription(std::vector<std::string> entries, PanelProfile profile)
    : entries_(std::move(entries)), profile_(std::move(profile)) {
  server_.route(path, [this](const FixtureRequest& r) { return answer(r); });
}

std::string PanelSubscription::url() const {
  return server_.url(path);
}

void PanelSubscription::setDeviceLimit(int devices) {
  std::lock_guard lock(mu_);
  deviceLimit_ = devices;
}

std::vector<FixtureRequest> PanelSubscription::requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

FixtureReply PanelSubscription::answer(const FixtureRequest& r) {
  bool limited = false;
  {
    std::lock_guard lock(mu_);
    requests_.push_back(r);
    std::string device = r.header("x-hwid");
    // Without a limit no device is stored, so places are handed out from the first request after
    // one is set.
    if (deviceLimit_ >= 0) {
      auto known = std::find(devices_.begin(), devices_.end(), device);
      // Taken before push_back, which may invalidate `known`. A new device gets the list's size as
      // its place: with limit 2 and A, B stored, C has place 2 and is refused. Lowering the limit
      // to 1 then refuses B too.
      int place = int(known - devices_.begin());
      if (known == devices_.end() && !device.empty() && int(devices_.size()) < deviceLimit_) {
        devices_.push_back(device);
      }
      limited = device.empty() || place >= deviceLimit_;
    }
  }
  const PanelProfile& p = profile_;
  FixtureReply reply = FixtureReply::text(limited ? panelBody({noticeEntry(deviceLimitNotice)})
                                                  : panelBody(entries_));
  reply.with("profile-title", "base64:" + encodeB64(p.title))
      .with("subscription-userinfo",
            "upload=" + std::to_string(p.upload) + "; download=" + std::to_string(p.download) +
                "; total=" + std::to_string(p.total) + "; expire=" + std::to_string(p.expire))
      .with("profile-update-interval", std::to_string(p.updateHours))
      .with("support-url", p.supportUrl)
      .with("profile-web-page-url", p.pageUrl)
      .with("announce", "base64:" + encodeB64(limited ? deviceLimitNotice : p.announce));
  if (limited) reply.with("x-hwid-limit", "true");
  return reply;
}

}  // namespace murn::test
