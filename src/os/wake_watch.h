// The system waking up from sleep and the network changing under the program, reported each once.
// Windows: WM_POWERBROADCAST with PBT_APMRESUMEAUTOMATIC at the program's hidden session window
// (the one that takes the session-end messages, os/end_request.h) and NotifyIpInterfaceChange.
// POSIX: a jump of the boot-time clock against the monotonic one (the time spent asleep) and the
// kernel's routing messages about links and IPv4 addresses (netlink, in the network namespace of
// the thread that starts the watch).
//
// A burst of system messages is one event: each kind is reported once it has been quiet for
// Options::quiet. `onEvent` runs on the watch's own thread, one call at a time, never under a lock
// of the watch; it must not destroy the watch. The destructor stops that thread and waits for it,
// and with it for a call under way. Any thread may start and destroy a watch.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "util/result.h"

namespace murn {

enum class WakeEvent { resumed, networkChanged };

class WakeWatch {
 public:
  struct Options {
    std::chrono::milliseconds quiet{1000};  // a burst ends this long after its last message
    // POSIX: how often the clocks are compared, and the jump between them that counts as a sleep.
    std::chrono::milliseconds tick{1000};
    std::chrono::milliseconds sleepGap{3000};
    // POSIX: the boot-time clock minus the monotonic one, i.e. the time spent asleep since boot.
    // Default: the system's clocks (tests pass their own).
    std::function<std::chrono::nanoseconds()> asleep;
  };

  // Fails with the system's text when the notifications cannot be had; nothing runs then.
  [[nodiscard]] static Result<std::unique_ptr<WakeWatch>> start(
      std::function<void(WakeEvent)> onEvent, Options opts);
  ~WakeWatch();
  WakeWatch(const WakeWatch&) = delete;
  WakeWatch& operator=(const WakeWatch&) = delete;

  struct Impl;
  explicit WakeWatch(std::unique_ptr<Impl> impl);

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace murn
