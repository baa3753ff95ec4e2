// The debouncing half of os/wake_watch.h, shared by both platforms: the platform's sources note
// each raw message (from any thread: a netlink reader, a window procedure, a system callback), and
// a thread of its own reports each kind once it has been quiet for `quiet`.
//
// Locking: mu_ guards the pending marks and the stop flag, held only to read or write them; the
// callback runs with it released. The destructor stops the thread and joins it.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <thread>

#include "os/wake_watch.h"
#include "util/mutex.h"

namespace murn {

class WakeBurst {
 public:
  using Clock = std::chrono::steady_clock;

  WakeBurst(std::function<void(WakeEvent)> onEvent, std::chrono::milliseconds quiet);
  ~WakeBurst();
  WakeBurst(const WakeBurst&) = delete;
  WakeBurst& operator=(const WakeBurst&) = delete;

  void note(WakeEvent e) EXCLUDES(mu_);

 private:
  void run() EXCLUDES(mu_);

  std::function<void(WakeEvent)> onEvent_;
  std::chrono::milliseconds quiet_;
  Mutex mu_;
  CondVar cv_;
  std::optional<Clock::time_point> resumed_ GUARDED_BY(mu_);  // the latest message of its kind
  std::optional<Clock::time_point> changed_ GUARDED_BY(mu_);
  bool stop_ GUARDED_BY(mu_) = false;
  std::thread thread_;
};

}  // namespace murn
