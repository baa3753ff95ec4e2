// The connect sequence: from the power button to a running core, and the latency probe after it.
#include <chrono>
#include <thread>

#include "data_files.h"
#include "app/app.h"
#include "singbox/resolve.h"
#include "os/files.h"
#include "os/http_client.h"
#include "os/paths.h"
#include "singbox/config.h"
#include "singbox/tun_addr.h"
#include "sub/subscription.h"

namespace murn {
namespace {

constexpr std::chrono::milliseconds kProbeDelay{700};
constexpr std::chrono::milliseconds kProbeLimit{10000};

}  // namespace

std::string App::configPath() const {
  return coreConfigPath(opts.dataDir);
}

Status App::connect() {
  std::unique_lock running(connMu, std::try_to_lock);
  if (!running.owns_lock()) return {};

  if (Status s = ensureCore(); !s) {
    core.set("error", s.error().text);
    return s;
  }

  if (Status s = refresh(); !s) {
    bool haveSaved;
    {
      std::lock_guard lock(mu);
      haveSaved = sub && !sub->Servers.empty();
    }
    if (!haveSaved) {
      core.set("error", s.error().text);
      return s;
    }
    core.log.add("подписка не обновилась, используем сохранённую: " + s.error().text);
  }

  std::vector<Server> servers;
  int64_t index;
  bool ruDirect;
  std::string mode, tunAddr;
  {
    std::lock_guard lock(mu);
    if (sub) servers = sub->Servers;
    index = set.Server;
    ruDirect = set.RuDirect;
    mode = set.Mode;
    if (mode == "tun") tunAddr = pickTunAddr();
  }
  if (servers.empty()) {
    core.set("error", errNoServers.text);
    return std::unexpected(errNoServers);
  }

  std::vector<Server> resolved = resolveServers(servers, core.log);
  std::string config = buildConfig(resolved, mode, index, ruDirect, tunAddr);
  std::string path = configPath();
  (void)makeDirs(parentDir(path));  // a failure here surfaces in the write
  if (Status written = writeFileAtomic(path, config, 0600); !written) {
    core.set("error", "не удалось подготовить настройки: " + written.error().text);
    return written;
  }

  if (Status s = core.Start(path, mode); !s) return s;
  tasks.spawn([this] { measure(); });
  return {};
}

void App::measure() {
  std::this_thread::sleep_for(kProbeDelay);
  bool viaProxy = core.snapshot().mode == "proxy";

  HttpClient client;  // its own connection pool: the second probe reuses the first's connection
  int64_t best = 0;
  for (int i = 0; i < 2; ++i) {
    HttpRequest req;
    req.url = opts.probeURL;
    req.timeout = kProbeLimit;
    if (viaProxy) req.proxy = "127.0.0.1:" + std::to_string(proxyPort);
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
  {
    std::lock_guard lock(mu);
    ping = best == 0 ? -1 : best;
  }
  notifyState();
}

}  // namespace murn
