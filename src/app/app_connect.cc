// The connect sequence: from the power button to a running core, and the latency probe and the data
// checks after it.
#include <chrono>
#include <thread>

#include "app/app.h"
#include "core/token.h"
#include "data_files.h"
#include "http/free_port.h"
#include "os/files.h"
#include "os/http_client.h"
#include "os/paths.h"
#include "singbox/config.h"
#include "singbox/resolve.h"
#include "singbox/tun_addr.h"
#include "sub/subscription.h"

namespace murn {
namespace {

constexpr std::chrono::milliseconds probeDelay{700};
constexpr std::chrono::milliseconds probeLimit{10000};

// Whether `snap` shows launch `launch` still current with its connection up.
bool stillUp(const Core::Snapshot& snap, int64_t launch) {
  return snap.launch == launch && snap.state == CoreState::on;
}

// The means of steering an automatic choice: two free loopback ports and a fresh secret. None
// when no port is free: the core's URL test then chooses alone.
std::optional<CoreControl> steeringControl() {
  Result<int> api = freeLoopbackPort();
  Result<int> check = freeLoopbackPort();
  if (!api || !check || *api == *check) return std::nullopt;
  return CoreControl{.apiPort = *api, .checkPort = *check, .secret = randToken()};
}

// The latency probe and the data checks of launch `launch`, each on a task of its own.
void startChecks(App& app, int64_t launch, int64_t carrier,
                 const std::optional<CoreControl>& control) {
  app.progress.pingFor(launch);
  if (Status probing = app.tasks.spawn([&app, launch] { app.measure(launch); }); !probing) {
    app.core.log.add("проверка соединения: " + probing.error().text);
    if (app.progress.setPing(launch, -1)) app.page.notify();
  }
  app.health.beginLaunch(launch, carrier);
  app.page.notify();
  if (Status checking = app.tasks.spawn(
          [&app, launch, carrier, control] { app.watchData(launch, carrier, control); });
      !checking) {
    app.core.log.add("данные через сервер не идут: " + checking.error().text);
    if (app.health.record(launch, DataHealth::Phase::failed, carrier)) app.page.notify();
  }
}

}  // namespace

std::string App::configPath() const {
  return coreConfigPath(opts.dataDir);
}

Status App::connect() {
  // Taken before anything else: a sign-out from here on voids this connect.
  Core::Ticket ticket = core.ticket();
  if (!connMu.tryLock()) return {};
  MutexLock running(connMu, adoptLock);

  if (Status s = ensureCore(); !s) {
    core.failBeforeLaunch(s.error().text, ticket);
    return s;
  }

  // The servers are read once: the refresh hands over those it read, or the saved body is read
  // when it failed. Held here, they are what current() gives unless a newer subscription came.
  SubPtr servers;
  if (Result<SubPtr> fresh = store.refreshWithServers(); fresh) {
    servers = std::move(*fresh);
  } else {
    if (fresh.error().kind != ErrorKind::overtaken) servers = store.sub();
    if (!servers || servers->Servers.empty()) {
      core.failBeforeLaunch(fresh.error().text, ticket);
      return std::unexpected(fresh.error());
    }
    core.log.add("подписка не обновилась, используем сохранённую: " + fresh.error().text);
  }

  Store::Current now = store.current();
  const Settings& set = now.settings;
  if (!now.sub || now.sub->Servers.empty()) {
    core.failBeforeLaunch(errNoServers.text, ticket);
    return std::unexpected(errNoServers);
  }
  std::string tunAddr = set.Mode == Mode::tun ? pickTunAddr() : "";

  std::vector<Server> resolved = resolveServers(now.sub->Servers, core.log);
  auto count = int64_t(now.sub->Servers.size());
  bool automatic = set.Server < 0 || set.Server >= count;
  std::optional<CoreControl> control;
  if (automatic && count >= 2) control = steeringControl();
  std::string config = buildConfig(resolved, set.Mode, set.Server, set.RuDirect, tunAddr, control);
  std::string path = configPath();
  (void)makeDirs(parentDir(path));  // a failure here surfaces in the write
  if (Status written = writeFileAtomic(path, config, 0600); !written) {
    core.failBeforeLaunch("не удалось подготовить настройки: " + written.error().text, ticket);
    return written;
  }

  TRY(core.Start(path, set.Mode, ticket));
  // The launch that came up (a Stop may have overtaken it already: then there is none to measure).
  Core::Snapshot up = core.snapshot();
  if (up.state != CoreState::on) return {};
  // A chosen server carries the traffic; so does the only one. The automatic choice's is asked
  // from the core.
  startChecks(*this, up.launch, !automatic ? set.Server : count == 1 ? 0 : -1, control);
  return {};
}

void App::measure(int64_t launch) {
  std::this_thread::sleep_for(probeDelay);
  Core::Snapshot snap = core.snapshot();
  if (!stillUp(snap, launch)) return;
  bool viaProxy = snap.mode == Mode::proxy;

  HttpClient client;  // its own connection pool: the second probe reuses the first's connection
  int64_t best = 0;
  for (int i = 0; i < 2; ++i) {
    HttpRequest req;
    req.url = opts.probeURL;
    req.timeout = probeLimit;
    if (viaProxy) {
      req.proxy = "127.0.0.1:" + std::to_string(proxyPort);
    } else {
      req.direct = true;
    }
    auto begin = std::chrono::steady_clock::now();
    Result<HttpResponse> r = client.send(req);
    if (!r) {
      core.log.add("проверка соединения: " + r.error().text);
      continue;
    }
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::steady_clock::now() - begin)
                  .count();
    if (best == 0 || ms < best) best = ms;
  }
  // A connection that ended during the probes has no latency to show; a disconnect or a newer
  // launch that comes after this check has moved the latency on, and the store below is dropped.
  if (!stillUp(core.snapshot(), launch)) return;
  if (progress.setPing(launch, best == 0 ? -1 : best)) page.notify();
}

}  // namespace murn
