/*
 * Assembles the App and takes it down again. The options are completed first and then stay const;
 * the parts are built over them, and the core gets hooks that reach back into health, page and
 * opts. Launches with administrator rights go through one helper session shared by the start and
 * restart hooks. Sign-out, destruction and the core's download each depend on the order of their
 * steps.
 */
#include "app/app.h"
#include "data_files.h"

#include <cstdlib>

#include "core/direct_launch.h"
#include "core/elevated_helper.h"
#include "desktop/system_proxy.h"
#include "os/memory.h"
#include "os/paths.h"
#include "os/shell.h"

namespace murn {
namespace {

// Fills the hooks before opts becomes const, so callers need no check for an empty std::function,
// whose call would throw.
AppOptions withDefaults(AppOptions o) {
  if (!o.openWindow) o.openWindow = [](const std::string&) {};
  if (!o.findCore) {
    // The folders are captured as copies because `o` is gone by the time the hook runs.
    o.findCore = [dataDir = o.dataDir, programDir = o.programDir] {
      return findCore(dataDir, programDir);
    };
  }
  if (!o.elevate) o.elevate = runElevated;
  if (!o.isAdmin) o.isAdmin = [] { return isAdmin(); };
  if (!o.openLink) o.openLink = [](const std::string& link) { openURL(link); };
  // std::_Exit runs no destructors, so ~App does not run when the program ends through this
  // default.
  if (!o.shutdown) o.shutdown = [](int code) { std::_Exit(code); };
  if (!o.now) o.now = [] { return std::chrono::steady_clock::now(); };
  return o;
}

// Both helper launchers over one session: a restart goes to the helper that is elevated already.
CoreHooks withHelper(CoreHooks hooks, std::function<HelperOptions()> options) {
  // Shared ownership, since std::function needs copyable lambdas and both hooks must reach the
  // same session.
  auto session = std::make_shared<HelperSession>();
  hooks.startViaHelper = [session, options](const std::string& corePath,
                                            const std::string& configPath, LineFn onLine,
                                            ExitQueue exits) {
    // The options are made anew at each start, not when the App is built.
    return session->start(options(), corePath, configPath, std::move(onLine), std::move(exits));
  };
  hooks.restartViaHelper = [session](const std::string&, const std::string&, LineFn onLine,
                                     ExitQueue exits) {
    return session->restart(std::move(onLine), std::move(exits));
  };
  return hooks;
}

}  // namespace

// Members are built in the header's order: opts before the parts that read it, health and page
// before the core whose hooks use them.
App::App(AppOptions o)
    : opts(withDefaults(std::move(o))),
      store(opts.dataDir.empty() ? dataDir() : opts.dataDir),
      page({.period = opts.watchPeriod,
            .graceNeverSeen = opts.graceNeverSeen,
            .graceSeen = opts.graceSeen}),
      core(withHelper(
          CoreHooks{
              .notify =
                  [this] {
                    health.wake();  // a launch that ended ends its data checks
                    page.notify();
                  },
              .systemProxy =
                  [this](bool on) {
                    std::string server = on ? "127.0.0.1:" + std::to_string(proxyPort) : "";
                    return setSystemProxy(on, server, proxyBackupPath(opts.dataDir),
                                          [this](const std::string& line) { core.log.add(line); });
                  },
              .findCore = [this] { return opts.findCore(); },
              .isAdmin = [this] { return opts.isAdmin(); },
              .startDirect = startDirect,
              .startDirectTun = startDirectGently,
              .startLimit = opts.coreStartLimit,
              .restartLimit = opts.coreRestartLimit,
              .restartWindow = opts.coreRestartWindow,
          },
          [this] {
            return HelperOptions{.elevate = opts.elevate, .selfPath = exePath().value_or("")};
          })),
      refresher(
          store, tasks, [this] { page.notify(); }, opts.refreshHour) {
  // A large subscription's texts pass through the heap at every refresh.
  giveLargeBlocksBack();
}

App::~App() {
  // The timer goes first, so that it adds no refresh during the wait. The core stops before the
  // wait because data checks last as long as their launch.
  refresher.stop();
  core.Stop();
  tasks.wait();
}

void App::signOut() {
  // Forgotten first, so a connect that begins from here on finds no subscription to start with;
  // the stop then voids every connect that began before it.
  store.forget();
  core.Stop(Core::StopScope::pending);
}

std::string App::pageAddress() const {
  return "http://127.0.0.1:" + std::to_string(opts.port) + "/";
}

Status App::ensureCore() {
  if (!opts.findCore().empty()) return {};
  // Set before the notify, so that a woken page already reads the download as begun.
  progress.downloadStarted();
  page.notify();
  // The result is kept until downloadEnded has run, so a failed download also clears the busy
  // state.
  Status result =
      downloadCore(opts.coreURLs, opts.coreSum, coreExe(opts.dataDir),
                   [this](int64_t done, int64_t total) { progress.downloaded(done, total); });
  progress.downloadEnded();
  return result;
}

}  // namespace murn
