// A queue of capacity one between tasks. offer() never blocks: when the slot is full the new value
// is dropped (or, for signals, merged with the waiting one). take() waits for a value, with or
// without a deadline. close() wakes every waiter for good; a closed slot refuses offers but still
// hands out a value that was waiting. Thread-safe; takes only its own lock and calls out only to
// the waker (see setWaker). Its lock may be taken while a lock of the caller is held (PageWatch
// offers under its own); the waker runs under it, so the waker's own locks come after it.
#pragma once

#include <chrono>
#include <functional>
#include <optional>

#include "util/mutex.h"

namespace murn {

template <class T>
class Slot {
 public:
  // Puts v in when the slot is empty and open; returns whether it was taken.
  bool offer(T v) {
    {
      MutexLock lock(mu_);
      if (value_ || closed_) return false;
      value_ = std::move(v);
      if (waker_) waker_();
    }
    cv_.notifyAll();
    return true;
  }

  // For a taker that sleeps on something else than the slot (a socket, say) and looks into the
  // slot with poll() when it wakes: `fn` is called after every accepted offer and on close(), until
  // it is replaced; nullptr removes it. `fn` runs under the slot's lock, so it must be quick and
  // must not use the slot. Once setWaker returns, the old waker is not running and is not called
  // again.
  void setWaker(std::function<void()> fn) {
    MutexLock lock(mu_);
    waker_ = std::move(fn);
  }

  // Waits until a value arrives or the slot is closed; nullopt only when closed and empty.
  std::optional<T> take() {
    MutexLock lock(mu_);
    while (!value_ && !closed_) cv_.wait(mu_);
    return takeLocked();
  }

  // As take(), but gives up after `d` and returns nullopt.
  template <class Rep, class Period>
  std::optional<T> takeFor(std::chrono::duration<Rep, Period> d) {
    auto deadline = std::chrono::steady_clock::now() + d;
    MutexLock lock(mu_);
    while (!value_ && !closed_ && cv_.waitUntil(mu_, deadline)) {
    }
    return takeLocked();
  }

  // Non-blocking take.
  std::optional<T> poll() {
    MutexLock lock(mu_);
    return takeLocked();
  }

  void close() {
    {
      MutexLock lock(mu_);
      closed_ = true;
      if (waker_) waker_();
    }
    cv_.notifyAll();
  }

  bool closed() const {
    MutexLock lock(mu_);
    return closed_;
  }

 private:
  std::optional<T> takeLocked() REQUIRES(mu_) {
    std::optional<T> v = std::move(value_);
    value_.reset();
    return v;
  }

  mutable Mutex mu_;
  CondVar cv_;
  std::optional<T> value_ GUARDED_BY(mu_);
  bool closed_ GUARDED_BY(mu_) = false;
  std::function<void()> waker_ GUARDED_BY(mu_);
};

// An empty signal, for wake-up queues.
struct Signal {};

}  // namespace murn
