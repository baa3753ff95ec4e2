// The application object: the running instance, composed of parts that each guard their own state.
// The program has exactly one (see roles/ui_role.h); tests make their own with their own seams.
// Handlers of the control server and every background task work on it through a reference.
//
// Who touches what, and under which lock. Every lock is taken by the part's own methods. The
// parts' locks are held only for field work and are leaves, with three exceptions, which make up
// the whole lock order (each annotated where the compiler can check it):
//   - connMu is the outermost: held for the whole connect sequence, under which every part's own
//     methods take their locks;
//   - Core::switchMu_ comes before Core::mu_ (the generation check of a switch-on) and before the
//     system proxy's own lock (the switch itself);
//   - page's lock holds a stream's slot lock inside it, the slot calling out only to its waker.
//
//   part      holds                               written by                     lock
//   --------  ----------------------------------  -----------------------------  ---------------
//   opts      addresses, durations, hooks         the constructor                none (const)
//   token     the page's token                    start-up, before serving       none
//   store     settings, subscription, raw body,   endpoints, refresh tasks,      Store::mu_
//             last refresh error                  start-up (load)
//   progress  core download (busy, bytes),        connect task, latency probe,   Progress::mu_
//             latency and its launch              "/api/disconnect"
//   health    data check: phase, carrier, last    the launch's data check task,  DataHealth::mu_
//             data flow                           the connect task
//   page      open event streams, ever seen,      "/api/events" (open/close),    PageWatch::mu_
//             the last stream's end               start-up (started)
//   core      connection state, launch, log       connect task, endpoints,       Core::mu_ (the
//                                                 its watchers                   log: its own)
//   connMu    nothing: try-locked for the whole connect sequence only
//   tasks     background tasks                    anyone spawns                  TaskGroup's own
//   refresher started, stopped                    UI role (start), ~App (stop)   RefreshTimer's
//                                                                                own (a leaf)
//
// Everyone else reads through the parts' methods, which return copies.
// No lock of the App but connMu is held across a network request, a process start, a prompt or a
// wait.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/data_health.h"
#include "app/page_watch.h"
#include "app/progress.h"
#include "app/refresh_timer.h"
#include "app/store.h"
#include "core/core.h"
#include "core/installer.h"
#include "fixed_values.h"
#include "http/http_server.h"
#include "os/paths.h"
#include "singbox/config.h"
#include "util/mutex.h"
#include "util/result.h"
#include "util/task_group.h"

namespace murn {

inline constexpr int uiPort = 17862;

// What differs between the program and a test: fixed addresses, durations and outside programs.
// A hook left empty gets the default named beside it.
struct AppOptions {
  std::string siteBase;  // origin of the service's site, no trailing slash
  std::string dataDir;   // every file of the program lies here
  int port = uiPort;     // the control server's port: the expected Host and the page address

  // Starts the app window on the page address; returns at once. Default: nothing.
  std::function<void(const std::string& pageAddress)> openWindow;
  // Path of the core executable, "" when it is not installed. Default: findCore of
  // core/installer.h over programDir and dataDir.
  std::function<std::string()> findCore;
  // Whether the program runs with administrator rights. Default: isAdmin() of os/shell.h.
  std::function<bool()> isAdmin;
  // Opens a link in the user's browser; returns at once. Default: openURL of os/shell.h.
  std::function<void(const std::string& link)> openLink;
  // The exit sequence with the given code; never returns in the program. Default: ends the
  // process at once.
  std::function<void(int code)> shutdown;

  // The window watcher: how often it looks, and how long the instance lives without an open event
  // stream before and after the page was first seen.
  std::chrono::milliseconds watchPeriod{2000};
  std::chrono::milliseconds graceNeverSeen{90000};
  std::chrono::milliseconds graceSeen{8000};

  // How often an open event stream gets the state when nothing wakes it earlier.
  std::chrono::milliseconds eventPeriod{1000};
  // The hour of the background refresh (refresh_timer.h): its tick, and the unit of the
  // provider's refresh interval.
  std::chrono::milliseconds refreshHour{std::chrono::hours(1)};
  // The clock the uptime is counted by, on the steady clock's scale (the core's "on" is stamped
  // with that clock). Default: std::chrono::steady_clock::now.
  std::function<std::chrono::steady_clock::time_point()> now;

  // The latency probe: any answer counts.
  std::string probeURL = murn::probeURL;
  // The data check: a whole body of at least dataCheckBytes through the core, with no pause in it
  // longer than dataStall, within dataLimit; again after dataRecheck while it passes (12 an hour
  // cost 768 KiB), after dataRetry while it fails.
  std::string dataCheckURL = murn::dataCheckURL;
  std::chrono::milliseconds dataStall{3000};
  std::chrono::milliseconds dataLimit{20000};
  std::chrono::milliseconds dataRecheck{300000};
  std::chrono::milliseconds dataRetry{15000};
  // A connection through the carrier whose download stands still this long is a reason to check
  // at once, at most once per dataDoubtGap.
  std::chrono::milliseconds dataDoubtGap{30000};
  // Starts the program's own executable with administrator rights (the helper role); tests start
  // a plain child instead. Default: runElevated of os/shell.h.
  std::function<Status(const std::string& program, const std::vector<std::string>& args)> elevate;
  // How long a launch may take to print its ready line.
  std::chrono::milliseconds coreStartLimit{25000};
  // A core that ends while on is started again (core/core.h): how long the system proxy waits for
  // a restart, and the window of its restarts.
  std::chrono::milliseconds coreRestartLimit{2000};
  std::chrono::milliseconds coreRestartWindow{std::chrono::minutes(5)};
  // Where the core archive comes from and the SHA-256 it must have (tests use their own server).
  std::vector<std::string> coreURLs = murn::coreURLs();
  std::string coreSum = murn::coreSum;
  // Folder of the running executable, where a core placed by hand wins; "" when unknown.
  std::string programDir = parentDir(exePath().value_or(""));
};

class App {
 public:
  using Clock = std::chrono::steady_clock;

  explicit App(AppOptions opts);
  // Stops the refresh timer and the core, then waits for the background tasks (connect, refresh,
  // latency probe, data checks, the timer's refresh if one runs).
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  const AppOptions opts;
  // The settings and subscription store, over opts.dataDir (the user's data folder when empty).
  Store store;
  Progress progress;
  DataHealth health;
  PageWatch page;
  Core core;

  // Written once before serving starts, read without a lock afterwards.
  std::string token;

  // The background tasks that work on this App: connects, refreshes, the latency probe, the data
  // checks, the refresh timer.
  TaskGroup tasks;

  // The provider's refresh interval at work: started by the UI role once the store is loaded,
  // notifying the page after each refresh; on the tasks above.
  RefreshTimer refresher;

  // The state object the page renders, 20 members in ascending key order as compact JSON, in
  // three parts: `before` + *`sub` + `after`. The middle one, the subscription's member, is the
  // text the store wrote when the subscription last changed, shared with the store so that a
  // writer need not copy it. Takes the parts' locks one after another; asks isAdmin and findCore
  // with no lock held. Any thread.
  struct StateParts {
    std::string before;  // from "{" to "\"sub\":"
    std::shared_ptr<const std::string> sub;
    std::string after;  // from the ',' after the subscription's member to the last "}"
  };
  StateParts stateParts();

  // The dispatcher of the control server, with its route table; built once by the entry.
  HttpHandler handler();

  // "http://127.0.0.1:<port>/", the address of the page.
  std::string pageAddress() const;

  // The connect sequence; reports through the core state. A call while another connect runs
  // returns at once. Blocks for downloads, fetches, the elevation prompt and the core's start.
  // Overtaken by a sign-out or the program's end, it starts no core and leaves the state alone.
  Status connect() EXCLUDES(connMu);
  // Sign-out: the store forgets the account and its subscription, then the core stops. No
  // refresh or connect that began before brings the subscription back, writes subscription.json
  // or starts the core afterwards. Any thread; waits for the core's stop.
  void signOut();
  // The latency of launch `launch` (Core::Snapshot::launch): two probes of opts.probeURL, through
  // the core's mixed port in the proxy mode and straight to the host in mode "tun" (never through
  // the environment's proxy: the TUN interface carries the probe); stores the best time in
  // progress, -1 when none answered, and notifies. Stores nothing once that launch has ended (a
  // Stop, a newer launch, a broken connection). Runs on its own task.
  void measure(int64_t launch);
  // The data checks of launch `launch`, carried by `carrier` (-1: not known): checkData now and
  // then again while the launch is up, each result stored in health with the page notified; a
  // failure is noted in the log. With `control` (an automatic choice this launch lets the program
  // steer) the carrier is asked from the core before every check; one that fails is left out for
  // the rest of the launch and the traffic moves to the first other server, in the core's latency
  // order, that passes a check through the check inbound; and a connection through the carrier
  // that stops receiving is a reason to check at once. Ends when the launch does. Runs on its own
  // task.
  void watchData(int64_t launch, int64_t carrier, std::optional<CoreControl> control);
  // One data check: opts.dataCheckURL through the HTTP proxy `proxy` ("host:port"), or straight to
  // the host when it is empty; an error unless a status of 200 came with the whole body, at least
  // dataCheckBytes long, without a pause longer than opts.dataStall. Any thread.
  [[nodiscard]] Status checkData(const std::string& proxy) const;
  // The proxy a data check of the traffic itself goes through in `mode`: the core's mixed port in
  // mode "proxy", none in mode "tun" (the TUN interface carries it).
  static std::string trafficProxy(Mode mode);
  // Something happened that may have broken a connection the program still shows as on: the
  // system woke from sleep, the network changed (`reason` says which, in Russian). While a
  // connection is on it is noted in the connection's log and the data check runs at once. Any
  // thread; takes the core's, the log's and the health's locks only, one after the other.
  void doubt(const std::string& reason);
  // dataDir/run/config.json
  std::string configPath() const;
  // Makes sure a core is on disk: nothing when findCore finds one, else downloads it with progress
  // showing "download" and the byte counts. Runs on the connect task. The error is downloadCore's
  // complete message.
  [[nodiscard]] Status ensureCore();

 private:
  struct Steering;
  // The core's choice for launch `launch` went wrong: moves its traffic to the first of
  // `candidates` (the servers not yet failed, in the core's latency order) that passes a check
  // through the check inbound; those that fail are left out. The new carrier, -1 when none passed.
  int64_t moveTraffic(int64_t launch, Steering& steer, const std::vector<int64_t>& candidates);
  // Sleeps until `deadline`; with `steer`, watches the carrier's connections meanwhile and wakes
  // early when one of them stops receiving.
  void awaitNextCheck(int64_t launch, std::chrono::steady_clock::time_point deadline,
                      Steering* steer);
  Mutex connMu;
};

}  // namespace murn
