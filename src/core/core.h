// The supervisor of the one core process: connection state, error text, the moment the connection
// came up, the mode of the latest launch, the stop function of the current launch, the launch
// generation and the log. Every delayed write names the generation it belongs to and is dropped
// once a Stop or a newer launch has moved on.
//
// Locking: mu_ guards every field but log, which has its own lock. mu_ is held only to read or
// write fields: never while calling a stop function, the system-proxy switch or the notifier, and
// never together with the log's lock. Any thread may call any method.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "core/launcher.h"
#include "core/ring_log.h"
#include "util/result.h"

namespace murn {

// What the supervisor needs from the rest of the program, wired by App (tests pass their own).
struct CoreHooks {
  std::function<void()> notify;                 // wakes the page's event streams
  std::function<Status(bool on)> systemProxy;   // system proxy to 127.0.0.1:2080 (on) or back (off)
  std::function<std::string()> findCore;        // the core executable's path, "" when missing
  std::function<bool()> isAdmin;                // the program runs with administrator rights
  Launcher startDirect;                         // runs the core as a child of this process
  Launcher startViaHelper;                      // runs the core through the elevated helper
  std::chrono::milliseconds startLimit{25000};  // how long a launch may take to report "started"
};

class Core {
 public:
  using Clock = std::chrono::steady_clock;

  struct Snapshot {
    std::string state;  // "", "starting", "on", "error" or "off"
    std::string errText;
    Clock::time_point since;
    std::string mode;  // "proxy", "tun" or "" before the first launch
  };

  explicit Core(CoreHooks hooks) : hooks_(std::move(hooks)) {}
  // Stops the current launch and waits until every launch has reported its exit, so that no
  // output line of any launch arrives after the supervisor is gone.
  ~Core();
  Core(const Core&) = delete;
  Core& operator=(const Core&) = delete;

  // Starts the core for `configPath` in `mode` ("proxy" or "tun") and returns when the launch has
  // come up, failed or timed out. Does nothing and succeeds while "starting" or "on". Called only
  // by the connect sequence, which never runs twice at once. Blocks for the launcher (including an
  // elevation prompt) and then at most startLimit.
  [[nodiscard]] Status Start(const std::string& configPath, const std::string& mode);

  // Ends the current launch, if any, and sets "off". Safe at any time.
  void Stop();

  // Unconditional state change; "on" sets `since`. Notifies after releasing the lock.
  void set(const std::string& state, const std::string& errText);
  // The same change, made only while `gen` is still the current generation.
  bool setIf(int64_t gen, const std::string& state, const std::string& errText);
  // Runs cleanup() only while `gen` is still the current generation.
  bool cleanupIf(int64_t gen);
  // Takes the stop function away and runs it; switches the system proxy back after a proxy launch.
  void cleanup();

  Snapshot snapshot() const;

  RingLog log;

 private:
  // Waits for the end of launch `gen` after it came up and reports a connection that broke.
  void watch(int64_t gen, ExitQueue exits);
  // For a launch that Start gave up on (timed out, or overtaken by a Stop) while its process may
  // still print: waits on a task of its own, counted among the watchers, for its exit.
  void awaitExit(ExitQueue exits);
  std::string hint() const;

  CoreHooks hooks_;
  mutable std::mutex mu_;
  std::string state_;
  std::string errText_;
  Clock::time_point since_{};
  std::string mode_;
  StopFn stop_;
  int64_t gen_ = 0;
  int watchers_ = 0;  // running watcher tasks, awaitExit's among them
  std::condition_variable watchersDone_;
};

}  // namespace murn
