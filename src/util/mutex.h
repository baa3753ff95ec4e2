// The program's lock, its scoped holder and its condition variable: std::mutex and
// std::condition_variable with the annotations of util/thread_annotations.h, so that the
// thread-safety analysis sees every lock taken and given back. No other lock type is used in src/.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "util/thread_annotations.h"

namespace murn {

class CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void lock() ACQUIRE() { m_.lock(); }
  void unlock() RELEASE() { m_.unlock(); }
  // Takes the lock only when it is free; true when it was taken.
  [[nodiscard]] bool tryLock() TRY_ACQUIRE(true) { return m_.try_lock(); }

 private:
  friend class CondVar;
  std::mutex m_;
};

// Tag of MutexLock's constructor for a lock the caller has already taken.
struct AdoptLock {};
inline constexpr AdoptLock adoptLock{};

// Holds a Mutex from construction to the end of the scope, or to an earlier unlock().
class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mu) ACQUIRE(mu) : mu_(mu) { mu_.lock(); }
  // Takes over a lock already held (after Mutex::tryLock).
  MutexLock(Mutex& mu, AdoptLock) REQUIRES(mu) : mu_(mu) {}
  ~MutexLock() RELEASE() {
    if (held_) mu_.unlock();
  }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

  // Gives the lock back before the scope ends, and takes it again.
  void unlock() RELEASE() {
    mu_.unlock();
    held_ = false;
  }
  void lock() ACQUIRE() {
    mu_.lock();
    held_ = true;
  }

 private:
  Mutex& mu_;
  bool held_ = true;
};

// A condition variable over a Mutex that the caller holds. Waits may end early without a
// notification: callers check their condition in a loop.
class CondVar {
 public:
  // Gives `mu` back, sleeps until notified, takes `mu` again.
  void wait(Mutex& mu) REQUIRES(mu) {
    std::unique_lock<std::mutex> lock(mu.m_, std::adopt_lock);
    cv_.wait(lock);
    lock.release();
  }
  // The same, until `deadline` at the latest; false once it has passed.
  template <class Clock, class Duration>
  bool waitUntil(Mutex& mu, std::chrono::time_point<Clock, Duration> deadline) REQUIRES(mu) {
    std::unique_lock<std::mutex> lock(mu.m_, std::adopt_lock);
    std::cv_status status = cv_.wait_until(lock, deadline);
    lock.release();
    return status == std::cv_status::no_timeout;
  }

  void notifyAll() noexcept { cv_.notify_all(); }
  void notifyOne() noexcept { cv_.notify_one(); }

 private:
  std::condition_variable cv_;
};

}  // namespace murn
