// A queue of capacity one between tasks. offer() never blocks: when the slot is full the new value
// is dropped (or, for signals, merged with the waiting one). take() waits for a value, with or
// without a deadline. close() wakes every waiter for good; a closed slot refuses offers but still
// hands out a value that was waiting. Thread-safe; takes only its own lock and calls out only to
// the waker (see setWaker).
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>

namespace murn {

template <class T>
class Slot {
 public:
  // Puts v in when the slot is empty and open; returns whether it was taken.
  bool offer(T v) {
    {
      std::lock_guard lock(mu_);
      if (value_ || closed_) return false;
      value_ = std::move(v);
      if (waker_) waker_();
    }
    cv_.notify_all();
    return true;
  }

  // For a taker that sleeps on something else than the slot (a socket, say) and looks into the
  // slot with poll() when it wakes: `fn` is called after every accepted offer and on close(), until
  // it is replaced; nullptr removes it. `fn` runs under the slot's lock, so it must be quick and
  // must not use the slot. Once setWaker returns, the old waker is not running and is not called
  // again.
  void setWaker(std::function<void()> fn) {
    std::lock_guard lock(mu_);
    waker_ = std::move(fn);
  }

  // Waits until a value arrives or the slot is closed; nullopt only when closed and empty.
  std::optional<T> take() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return value_ || closed_; });
    return takeLocked();
  }

  // As take(), but gives up after `d` and returns nullopt.
  template <class Rep, class Period>
  std::optional<T> takeFor(std::chrono::duration<Rep, Period> d) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, d, [&] { return value_ || closed_; });
    return takeLocked();
  }

  // Non-blocking take.
  std::optional<T> poll() {
    std::lock_guard lock(mu_);
    return takeLocked();
  }

  void close() {
    {
      std::lock_guard lock(mu_);
      closed_ = true;
      if (waker_) waker_();
    }
    cv_.notify_all();
  }

  bool closed() const {
    std::lock_guard lock(mu_);
    return closed_;
  }

 private:
  std::optional<T> takeLocked() {
    std::optional<T> v = std::move(value_);
    value_.reset();
    return v;
  }

  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::optional<T> value_;
  bool closed_ = false;
  std::function<void()> waker_;
};

// An empty signal, for wake-up queues.
struct Signal {};

}  // namespace murn
