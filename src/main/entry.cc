/*
 * Takes a start of the program from its command line to its end. runMain picks the role; in the UI
 * role uiMain tries to listen on the port, and the outcome decides between becoming the instance
 * and handing over to it. runInstance then prepares the App before its first background task and
 * serves. The watcher ends the instance through the App's shutdown hook, while quitRunning asks
 * for the exit from another process over HTTP.
 */
#include "main/entry.h"

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "core/helper_main.h"
#include "core/token.h"
#include "main/frame.h"
#include "main/link_rules.h"
#include "main/loopback_client.h"
#include "main/store_paths.h"
#include "os/files.h"
#include "os/paths.h"
#include "os/shell.h"
#include "util/strings.h"
#include "util/url.h"
#include "win/app_window.h"
#include "win/system_proxy.h"
#include "win/uninstaller.h"
#include "win/url_scheme.h"

namespace murn {
namespace {

using namespace std::chrono_literals;

constexpr auto kHandOverTime = 5s;
constexpr auto kQuitTime = 3s;
constexpr int kQuitProbes = 25;
constexpr auto kProbeTime = 200ms;
constexpr auto kOpenerDelay = 300ms;

// The one App of the process, for shutdown() called through the App's hook.
App* theApp = nullptr;

std::string instancePath(const std::string& dataDir) {
  return joinPath(dataDir, kInstanceFile);
}

// The running instance, from start-up to serving. `server` listens already.
void runInstance(App& app, HttpServer& server, const std::string& link) {
  // This instance alone writes the data files now: temporary files beside them are left by a run
  // that was killed while writing.
  for (const std::string& f :
       {settingsPath(app.opts.dataDir), cachePath(app.opts.dataDir), instancePath(app.opts.dataDir),
        app.configPath(), joinPath(app.opts.dataDir, "proxy-backup.json")})
    (void)removeStaleTemps(f);
  // A killed run may have left the system proxy set, so this comes before a connection of this run
  // can use the same backup file.
  recoverProxy(joinPath(app.opts.dataDir, "proxy-backup.json"));
  app.load();
  // Must be set before the file is written and before serving, since it is read without a lock
  // from then on.
  app.token = randToken();
  (void)writeInstanceFile(app.opts.dataDir, app.token);
  if (std::optional<std::string> exe = exePath()) registerProtocol(*exe);
  if (!link.empty()) {
    // The settings change and are saved without mu, which holds only while no other task exists:
    // keep this above the spawn.
    app.set.SubURL = link;
    app.set.Server = -1;
    app.save();
  }
  // The page learns the outcome from the state ("sub" or "subError").
  if (!app.set.SubURL.empty()) app.tasks.spawn([&app] { (void)app.refresh(); });
  // Starts the grace for a window that never opens. At its default value lastSeen would be the
  // clock's epoch, and the first check could end the instance.
  app.lastSeen = App::Clock::now();
  std::thread([&app] { watchWindow(app); }).detach();
  std::thread([&app] {
    std::this_thread::sleep_for(kOpenerDelay);
    app.opts.openWindow(app.pageAddress());
  }).detach();
  server.serve(app.handler());
}

// The UI role: the running instance, or the hand-over to it.
void uiMain(const std::vector<std::string>& args, AppOptions opts) {
  std::vector<std::string> rest(args.begin() + (args.empty() ? 0 : 1), args.end());
  std::string link = importArg(rest, opts.siteBase);
  Result<std::unique_ptr<HttpServer>> server = HttpServer::listen(opts.port);
  if (!server) {
    // An empty link is sent too: the second start then still asks the running instance to show
    // itself.
    if (handOver(opts.port, opts.dataDir, link)) return;
    char text[256];
    // Cyrillic letters take two bytes each in UTF-8, so a longer text fills the buffer quickly;
    // snprintf cuts it at 255 bytes.
    std::snprintf(text, sizeof text,
                  "Порт %d занят другой программой. Закройте её и запустите MURN снова.",
                  opts.port);
    messageBox("MURN ORBENT", text);
    return;
  }
  // theApp is read when the hook runs, not here, so it must be set before runInstance starts the
  // watcher.
  opts.shutdown = [](int code) { shutdown(*theApp, code); };
  opts.openWindow = openAppWindow;
  static App app(std::move(opts));  // never freed: the process ends without tearing it down
  theApp = &app;
  runInstance(app, **server, link);
}

}  // namespace

Role roleOf(const std::vector<std::string>& args) {
  // Program path, flag and the four values for helperMain make six; with five or seven entries the
  // start becomes a UI start.
  if (args.size() == 6 && args[1] == "--helper") return Role::helper;
  if (args.size() == 2 && args[1] == "--uninstall") return Role::uninstaller;
  return Role::ui;
}

std::string importArg(const std::vector<std::string>& args, const std::string& siteBase) {
  for (const std::string& arg : args) {
    // Only the prefix is lower-cased, because letter case can matter in the rest of the link.
    if (arg.size() < 7 || toLowerAscii(std::string_view(arg).substr(0, 7)) != "murn://") continue;
    Result<Url> u = parseUrl(arg);
    if (!u) continue;
    std::string link = queryValue(u->rawQuery, "url");
    if (validImportURL(link, siteBase)) return link;
  }
  return "";
}

Status writeInstanceFile(const std::string& dataDir, const std::string& token) {
  OJson j = OJson::object();
  j["Token"] = token;
  return writeFileAtomic(instancePath(dataDir), compactJson(j), 0600, Flush::quick);
}

std::optional<std::string> readInstanceToken(const std::string& dataDir) {
  Result<std::string> text = readFile(instancePath(dataDir), 1 << 20);
  if (!text) return std::nullopt;
  std::optional<OJson> j = parseJson(*text);
  if (!j || !j->is_object()) return std::nullopt;
  auto it = j->find("Token");
  if (it == j->end() || !it->is_string()) return "";
  return it->get<std::string>();
}

bool handOver(int port, const std::string& dataDir, const std::string& link) {
  std::optional<std::string> token = readInstanceToken(dataDir);
  if (!token) return false;
  OJson body = OJson::object();
  body["import"] = link;
  Result<LoopbackReply> reply = loopbackRequest(port, {.method = "POST",
                                                       .target = "/api/show",
                                                       .headers = {{"X-Murn-Token", *token}},
                                                       .body = compactJson(body),
                                                       .timeout = kHandOverTime});
  // Even an error status counts, so uiMain then ends without its message box.
  return reply.has_value();
}

bool windowGone(App& app, App::Clock::time_point now) {
  App::Clock::time_point lastSeen;
  bool everSeen;
  int64_t sse;
  {
    std::lock_guard lock(app.listenersMu);
    lastSeen = app.lastSeen;
    everSeen = app.everSeen;
    sse = app.sse;
  }
  auto grace = everSeen ? app.opts.graceSeen : app.opts.graceNeverSeen;
  // The comparison is strict: with no stream open, a lastSeen exactly one grace ago still keeps
  // the instance alive.
  return sse == 0 && now - lastSeen > grace;
}

void watchWindow(App& app) {
  for (;;) {
    std::this_thread::sleep_for(app.opts.watchPeriod);
    if (windowGone(app, App::Clock::now())) {
      app.opts.shutdown(0);
      return;
    }
  }
}

void shutdown(App& app, int code) {
  // The core stops first, so the proxy is restored only after that.
  app.core.Stop();
  recoverProxy(joinPath(app.opts.dataDir, "proxy-backup.json"));
  (void)removeFile(instancePath(app.opts.dataDir));
  // _Exit need not flush stdio buffers and runs no destructors: output is flushed here, and other
  // threads never meet a destroyed App.
  std::fflush(nullptr);
  std::_Exit(code);
}

void quitRunning(int port, const std::string& dataDir) {
  std::optional<std::string> token = readInstanceToken(dataDir);
  if (!token || token->empty()) return;
  (void)loopbackRequest(
      port, {.method = "POST",
             .target = "/api/quit",
             .headers = {{"X-Murn-Token", *token}, {"Content-Type", "application/json"}},
             .body = "{}",
             .timeout = kQuitTime});
  // Waits at most about 10 s: 25 rounds of probe and sleep, 200 ms each.
  for (int i = 0; i < kQuitProbes; ++i) {
    if (!probePort(port, kProbeTime)) return;
    std::this_thread::sleep_for(kProbeTime);
  }
}

void quitRunning() {
  quitRunning(uiPort, dataDir());
}

void runMain(const std::vector<std::string>& args) {
  AppOptions opts;
  opts.siteBase = envOr("MURN_SITE", MURN_SITE_DEFAULT);
  switch (roleOf(args)) {
    case Role::helper:
      helperMain(args[2], args[3], args[4], args[5]);
    case Role::uninstaller:
      uninstallMain();
      return;
    case Role::ui:
      opts.dataDir = dataDir();
      uiMain(args, std::move(opts));
      return;
  }
}

}  // namespace murn
