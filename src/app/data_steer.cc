// Steering the automatic choice onto a server that carries data, through the core's own control
// API: the URL test alone measures only a tiny answer, which a server that holds its connections
// after the first kilobytes still gives.
#include <algorithm>
#include <charconv>
#include <thread>

#include "app/steering.h"

namespace murn {
namespace {

constexpr std::chrono::seconds connectionWatch{1};
constexpr std::chrono::seconds youngConnection{30};

}  // namespace

std::string serverTag(int64_t server) {
  return "srv" + std::to_string(server);
}

int64_t serverOfTag(const std::string& tag) {
  if (!tag.starts_with("srv") || tag.size() == 3) return -1;
  int64_t n = -1;
  auto [end, ec] = std::from_chars(tag.data() + 3, tag.data() + tag.size(), n);
  return ec == std::errc() && end == tag.data() + tag.size() ? n : -1;
}

int64_t App::Steering::carrier() const {
  Result<std::string> pinned = api.now(proxyTag);
  if (!pinned) return -1;
  if (*pinned != autoTag) return serverOfTag(*pinned);
  if (Result<std::string> chosen = api.now(autoTag); chosen) return serverOfTag(*chosen);
  // Before its first measurement the URL test names no member and uses the one it would pick:
  // the fastest measured, or its first.
  Result<std::vector<std::string>> order = api.byLatency(autoTag);
  return order && !order->empty() ? serverOfTag(order->front()) : -1;
}

void App::Steering::leaveOut(int64_t server) {
  if (server >= 0) failed.insert(server);
}

std::vector<int64_t> App::Steering::candidates() const {
  std::vector<int64_t> list;
  Result<std::vector<std::string>> order = api.byLatency(autoTag);
  if (!order) return list;
  for (const std::string& tag : *order) {
    int64_t server = serverOfTag(tag);
    if (server >= 0 && !failed.contains(server)) list.push_back(server);
  }
  return list;
}

bool App::Steering::stalled(int64_t server, Clock::duration still, Clock::time_point now) {
  Result<std::vector<CoreApi::Connection>> open = api.connections();
  if (!open) return false;
  std::map<std::string, Seen> next;
  bool stall = false;
  std::string tag = serverTag(server);
  for (const CoreApi::Connection& c : *open) {
    if (std::find(c.chains.begin(), c.chains.end(), tag) == c.chains.end()) continue;
    Seen s{.download = c.download, .changedAt = now, .firstSeen = now};
    if (auto it = seen.find(c.id); it != seen.end()) {
      s = it->second;
      if (c.download != s.download) {
        s.download = c.download;
        s.changedAt = now;
      }
    }
    if (!s.doubted && now - s.firstSeen <= youngConnection && now - s.changedAt >= still) {
      s.doubted = true;
      stall = true;
    }
    next.emplace(c.id, s);
  }
  seen = std::move(next);
  return stall;
}

int64_t App::moveTraffic(int64_t launch, Steering& steer, const std::vector<int64_t>& candidates) {
  if (candidates.empty()) return -1;
  std::string checkProxy = "127.0.0.1:" + std::to_string(steer.checkPort);
  for (int64_t server : candidates) {
    Core::Snapshot snap = core.snapshot();
    if (snap.launch != launch || snap.state != CoreState::on) return -1;
    std::string tag = serverTag(server);
    if (Status s = steer.api.select(checkTag, tag); !s) {
      core.log.add("автовыбор: " + s.error().text);
      return -1;
    }
    if (Status passed = checkData(checkProxy); !passed) {
      core.log.add("данные через " + tag + " не идут: " + passed.error().text);
      steer.leaveOut(server);
      continue;
    }
    // The selector closes the connections of the server it leaves, so they open again anew.
    if (Status s = steer.api.select(proxyTag, tag); !s) {
      core.log.add("автовыбор: " + s.error().text);
      return -1;
    }
    core.log.add("автовыбор: трафик переведён на " + tag);
    return server;
  }
  core.log.add("автовыбор: ни один сервер не передаёт данные");
  return -1;
}

void App::awaitNextCheck(int64_t launch, std::chrono::steady_clock::time_point deadline,
                         Steering* steer) {
  // A reason to check that came while the last check ran is taken first.
  if (health.takeCheckNow()) return;
  if (!steer) {
    health.sleepUntil(deadline);
    (void)health.takeCheckNow();  // any wake ends this wait: the check comes next anyway
    return;
  }
  using Clock = std::chrono::steady_clock;
  for (Clock::time_point now = Clock::now(); now < deadline; now = Clock::now()) {
    health.sleepUntil(std::min(deadline, now + connectionWatch));
    Core::Snapshot snap = core.snapshot();
    if (snap.launch != launch || snap.state != CoreState::on) return;
    if (health.takeCheckNow()) return;
    int64_t carrier = health.view().carrier;
    now = Clock::now();
    if (carrier < 0 || !steer->stalled(carrier, opts.dataStall, now)) continue;
    if (now - steer->lastDoubt < opts.dataDoubtGap) continue;
    steer->lastDoubt = now;
    core.log.add("данные через " + serverTag(carrier) + " встали: проверяем");
    return;
  }
}

}  // namespace murn
