// The watch over the page: the open event streams (each with its wake-up slot), whether a stream
// was ever open, when the last one closed, and the window watcher that ends the instance once the
// page has been gone longer than its grace.
//
// Threads and locking: any thread may call any method. mu_ guards every field; each method takes
// it itself, only for field work. notify() offers a signal to every open stream's slot under mu_
// (the slot takes its own lock and calls only its waker); nothing else is called while mu_ is held,
// so it is never held together with another lock of the App.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <set>

#include "util/mutex.h"
#include "util/slot.h"

namespace murn {

class PageWatch {
 public:
  using Clock = std::chrono::steady_clock;

  // How often the watcher looks, and how long the instance lives without an open event stream
  // before and after the page was first seen.
  struct Timing {
    std::chrono::milliseconds period;
    std::chrono::milliseconds graceNeverSeen;
    std::chrono::milliseconds graceSeen;
  };

  struct Seen {
    int64_t open = 0;              // event streams open now
    bool everSeen = false;         // whether any stream was ever open
    Clock::time_point lastSeen{};  // the last stream's end, or the start before any stream
  };

  explicit PageWatch(Timing timing) : timing_(timing) {}
  PageWatch(const PageWatch&) = delete;
  PageWatch& operator=(const PageWatch&) = delete;

  // The instance starts serving now: the grace before the first stream counts from here.
  void started();

  // An event stream opens with `wake` as its wake-up slot, which must outlive the matching
  // close(); the stream counts as open until then. close() also marks the moment it ended.
  void open(Slot<Signal>& wake);
  void close(Slot<Signal>& wake);

  // Wakes every open event stream (one pending signal each at most).
  void notify();

  Seen seen() const;

  // Whether the instance should end at `now`: no event stream is open and the last one closed
  // (or the start, when none was ever open) lies longer back than the grace.
  bool gone(Clock::time_point now) const;

  // The window watcher, on a thread of its own: every period, gone(); when it holds, calls
  // `onGone` and returns. Returns without calling it once stopWatching() was called.
  void watch(const std::function<void()>& onGone);

  // Ends watch() at once (any thread); a later watch() returns at once too.
  void stopWatching();

 private:
  const Timing timing_;
  mutable Mutex mu_;
  // the open streams' slots; their count is Seen::open
  std::set<Slot<Signal>*> listeners_ GUARDED_BY(mu_);
  bool everSeen_ GUARDED_BY(mu_) = false;
  Clock::time_point lastSeen_ GUARDED_BY(mu_){};
  bool stopped_ GUARDED_BY(mu_) = false;  // stopWatching() was called
  CondVar stopCv_;                        // wakes watch() for it
};

}  // namespace murn
