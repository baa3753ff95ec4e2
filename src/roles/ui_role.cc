#include "roles/ui_role.h"

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "app/frame.h"
#include "core/token.h"
#include "data_files.h"
#include "desktop/app_window.h"
#include "desktop/system_proxy.h"
#include "desktop/url_scheme.h"
#include "instance/instance.h"
#include "os/files.h"
#include "os/paths.h"
#include "os/shell.h"
#include "os/wake_watch.h"
#include "roles/instance_guards.h"
#include "roles/roles.h"
#include "sub/link_rules.h"
#include "util/strings.h"
#include "util/thread_start.h"
#include "util/url.h"

namespace murn {
namespace {

using namespace std::chrono_literals;

constexpr auto openerDelay = 300ms;

// The one App of the process, for shutdown() called through the App's hook.
App* theApp = nullptr;

}  // namespace

void runInstance(App& app, HttpServer& server, const std::string& link) {
  // This instance alone writes the data files now: temporary files beside them are left by a run
  // that was killed while writing.
  for (const std::string& f :
       {settingsPath(app.opts.dataDir), cachePath(app.opts.dataDir), instancePath(app.opts.dataDir),
        app.configPath(), proxyBackupPath(app.opts.dataDir)})
    (void)removeStaleTemps(f);
  // The port is ours: a second start (a double click) hands its link over with this token from
  // now on, not with a killed run's, and its request waits until serving begins.
  app.token = randToken();
  (void)writeInstanceFile(app.opts.dataDir, app.token);
  auto log = [&app](const std::string& line) { app.core.log.add(line); };
  recoverProxy(proxyBackupPath(app.opts.dataDir), log);
  app.store.load(log);
  if (std::optional<std::string> exe = exePath()) registerProtocol(*exe);
  if (!link.empty()) app.store.adoptLink(link);
  // The page learns the outcome from the state ("sub" or "subError"). Without a task for it the
  // page's own refresh or the first connect fetches the subscription.
  if (!app.store.settings().SubURL.empty()) {
    (void)app.tasks.spawn([&app] { (void)app.store.refresh(); });
  }
  // Without a task for it, only the page and the connects refresh the list.
  (void)app.refresher.start();
  app.page.started();
  // Sleep and a new network may break a connection that still shows as on. Without the system's
  // notifications the program goes on without.
  Result<std::unique_ptr<WakeWatch>> wake = WakeWatch::start(
      [&app](WakeEvent e) {
        app.doubt(e == WakeEvent::resumed ? "система вышла из сна" : "сеть изменилась");
      },
      {});
  std::thread watcher = startThread([&app] { app.page.watch([&app] { app.opts.shutdown(0); }); });
  std::thread opener = startThread([&app] {
    std::this_thread::sleep_for(openerDelay);
    app.opts.openWindow(app.pageAddress());
  });
  announcePage(app.pageAddress());
  server.serve(app.handler());

  // Serving ends only when the listener fails. The exit sequence ends the process from here, so
  // that no handler or task is waited for and the App is never torn down under them; the user's
  // proxy is given back on the way.
  app.opts.shutdown(0);
  // Reached only where the hook returns (tests): the App may go once its threads have ended.
  app.page.stopWatching();
  watcher.join();
  opener.join();
}

void uiMain(const std::vector<std::string>& args) {
  AppOptions opts;
  opts.siteBase = envOr("MURN_SITE", MURN_SITE_DEFAULT);
  opts.probeURL = envOr("MURN_PROBE_URL", probeURL);
  opts.dataCheckURL = envOr("MURN_DATA_URL", dataCheckURL);
  opts.dataDir = dataDir();
  std::vector<std::string> rest(args.begin() + (args.empty() ? 0 : 1), args.end());
  std::string link = importArg(rest, opts.siteBase);
  Result<std::unique_ptr<HttpServer>> server = HttpServer::listen(opts.port);
  if (!server) {
    if (handOver(opts.port, opts.dataDir, link)) return;
    char text[256];
    std::snprintf(text, sizeof text,
                  "Порт %d занят другой программой. Закройте её и запустите MURN снова.",
                  opts.port);
    messageBox("MURN ORBENT", text);
    return;
  }
  opts.shutdown = [](int code) { shutdown(*theApp, code); };
  opts.openWindow = openAppWindow;
  // Never freed: the process ends without tearing it down, while handlers may still use it.
  App& app = *new App(std::move(opts));
  theApp = &app;
  guardInstance(app);
  runInstance(app, **server, link);
}

std::string importArg(const std::vector<std::string>& args, const std::string& siteBase) {
  for (const std::string& arg : args) {
    if (arg.size() < 7 || toLowerAscii(std::string_view(arg).substr(0, 7)) != "murn://") continue;
    Result<Url> u = parseUrl(arg);
    if (!u) continue;
    std::string link = queryValue(u->rawQuery, "url");
    if (validImportURL(link, siteBase)) return link;
  }
  return "";
}

void shutdown(App& app, int code) {
  // For good: a launch that reports "started" meanwhile neither switches the proxy on after this
  // nor starts again, so the proxy stays as the user had it when the process ends.
  app.core.Stop(Core::StopScope::forGood);
  recoverProxy(proxyBackupPath(app.opts.dataDir));
  removeInstanceFile(app.opts.dataDir);
  std::fflush(nullptr);
  std::_Exit(code);
}

}  // namespace murn
