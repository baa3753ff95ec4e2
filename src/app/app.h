// The application object: all changing state of the running instance. The program has exactly one
// (see entry.h); tests make their own with their own seams. Handlers of the control server and
// every background task work on it through a reference.
//
// Locks and their order:
//   mu          guards set, sub, subRaw, subErr, busy, dlDone, dlTotal, ping. Held only for field
//               copies and the quick local file writes that go with them; never across a network
//               request, a process start or a wait. The log's lock may be taken inside it.
//   connMu      only ever try-locked, for the whole connect sequence; guards no field.
//   core        has its own lock, taken and released before mu, never inside it.
//   listenersMu guards listeners, sse, everSeen, lastSeen; never held with any other lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "core/core.h"
#include "core/installer.h"
#include "fixed_values.h"
#include "http/http_server.h"
#include "os/paths.h"
#include "records.h"
#include "util/result.h"
#include "util/slot.h"
#include "util/task_group.h"
#include "version.h"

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

  // The latency probe: any answer counts.
  std::string probeURL = murn::probeURL;
  // Starts the program's own executable with administrator rights (the helper role); tests start
  // a plain child instead. Default: runElevated of os/shell.h.
  std::function<Status(const std::string& program, const std::vector<std::string>& args)> elevate;
  // How long a launch may take to print its ready line.
  std::chrono::milliseconds coreStartLimit{25000};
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
  // Waits for the background tasks (connect, refresh, latency probe) to finish.
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  const AppOptions opts;

  // --- guarded by mu ---
  std::mutex mu;
  Settings set;
  SubPtr sub;          // none when no subscription is known
  std::string subRaw;  // raw body of the current subscription
  std::string subErr;  // message of the last failed refresh
  std::string busy;    // "download" while the core is being downloaded
  int64_t dlDone = 0;
  int64_t dlTotal = 0;
  int64_t ping = 0;  // ms; 0 = not measured, -1 = no check succeeded

  Core core;
  std::mutex connMu;

  // Written once before serving starts, read without a lock afterwards.
  std::string token;

  // --- guarded by listenersMu ---
  std::mutex listenersMu;
  std::set<Slot<Signal>*> listeners;  // wake-up queues of the open event streams
  int64_t sse = 0;
  bool everSeen = false;
  Clock::time_point lastSeen{};

  // The background tasks that work on this App: connects, refreshes, the latency probe.
  TaskGroup tasks;

  // Wakes every open event stream (one pending signal each at most). Takes listenersMu.
  void notifyState();

  // The state object the page renders: 17 members in ascending key order. Takes the core's lock,
  // then mu; asks isAdmin and findCore under mu. Any thread but one holding mu or listenersMu.
  OJson state();

  // The dispatcher of the control server, with its route table; built once by the entry.
  HttpHandler handler();

  // "http://127.0.0.1:<port>/", the address of the page.
  std::string pageAddress() const;

  // Settings and subscription store.
  void load();
  void save();  // caller holds mu (or runs before any other task exists)
  // Download the subscription at set.SubURL and make it current; mu only around field work.
  [[nodiscard]] Status refresh();

  // The connect sequence; reports through the core state. A call while another connect runs
  // returns at once. Blocks for downloads, fetches, the elevation prompt and the core's start.
  Status connect();
  // Two probes of opts.probeURL (through the core's mixed port in mode "proxy"); stores the best
  // time in `ping`, -1 when none answered, and notifies. Runs on its own task.
  void measure();
  // dataDir/run/config.json
  std::string configPath() const;
  // Makes sure a core is on disk: nothing when findCore finds one, else downloads it with `busy`
  // "download" and the progress in dlDone/dlTotal (under mu). Runs on the connect task; mu is
  // held only for the field writes. The error is downloadCore's complete message.
  [[nodiscard]] Status ensureCore();
};

}  // namespace murn
