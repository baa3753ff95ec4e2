// The supervisor of the one core process: connection state, error text, the moment the connection
// came up, the mode of the latest launch, the stop function of the current launch, the launch
// generation and the log. Every delayed write names the generation it belongs to and is dropped
// once a Stop or a newer launch has moved on.
//
// Locking: mu_ guards every field but log, which has its own lock. mu_ is held only to read or write
// fields: never while calling a stop function, the system-proxy switch or the notifier, and never
// together with the log's lock. Any thread may call any method.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "core/ring_log.h"
#include "util/result.h"

namespace murn {

// What the supervisor needs from the rest of the program, wired by App (tests pass their own).
struct CoreHooks {
  std::function<void()> notify;                   // wakes the page's event streams
  std::function<Status(bool on)> systemProxy;     // points the system proxy at 127.0.0.1:2080 or back
};

class Core {
 public:
  using Clock = std::chrono::steady_clock;
  using StopFn = std::function<void()>;

  struct Snapshot {
    std::string state;   // "", "starting", "on", "error" or "off"
    std::string errText;
    Clock::time_point since;
    std::string mode;    // "proxy", "tun" or "" before the first launch
  };

  explicit Core(CoreHooks hooks) : hooks_(std::move(hooks)) {}
  Core(const Core&) = delete;
  Core& operator=(const Core&) = delete;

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
  CoreHooks hooks_;
  mutable std::mutex mu_;
  std::string state_;
  std::string errText_;
  Clock::time_point since_{};
  std::string mode_;
  StopFn stop_;
  int64_t gen_ = 0;
};

}  // namespace murn
