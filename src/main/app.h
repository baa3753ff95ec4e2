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

#include "core/core.h"
#include "fixed_values.h"
#include "records.h"
#include "util/result.h"
#include "util/slot.h"

namespace murn {

inline constexpr int uiPort = 17862;
inline constexpr const char* appVersion = "1.0.2";

// What differs between the program and a test: fixed addresses and outside programs.
struct AppOptions {
  std::string siteBase;  // origin of the service's site, no trailing slash
  std::string dataDir;   // every file of the program lies here
};

class App {
 public:
  using Clock = std::chrono::steady_clock;

  explicit App(AppOptions opts);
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
  int64_t ping = 0;    // ms; 0 = not measured, -1 = no check succeeded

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

  // Wakes every open event stream (one pending signal each at most). Takes listenersMu.
  void notifyState();

  // Settings and subscription store.
  void load();
  void save();  // caller holds mu (or runs before any other task exists)
  [[nodiscard]] Status refresh();
};

}  // namespace murn
