/*
 * Streams add and remove their slots while one watching thread turns an empty set and enough
 * elapsed time into a single onGone call. Call started() before watch(), or the first grace is
 * measured from the clock's epoch.
 */
#include "app/page_watch.h"

namespace murn {

void PageWatch::started() {
  MutexLock lock(mu_);
  lastSeen_ = Clock::now();
}

void PageWatch::open(Slot<Signal>& wake) {
  MutexLock lock(mu_);
  listeners_.insert(&wake);
  everSeen_ = true;
}

void PageWatch::close(Slot<Signal>& wake) {
  MutexLock lock(mu_);
  listeners_.erase(&wake);
  lastSeen_ = Clock::now();
}

void PageWatch::notify() {
  MutexLock lock(mu_);
  for (Slot<Signal>* l : listeners_) l->offer(Signal{});
}

PageWatch::Seen PageWatch::seen() const {
  MutexLock lock(mu_);
  return {int64_t(listeners_.size()), everSeen_, lastSeen_};
}

bool PageWatch::gone(Clock::time_point now) const {
  Seen s = seen();
  auto grace = s.everSeen ? timing_.graceSeen : timing_.graceNeverSeen;
  return s.open == 0 && now - s.lastSeen > grace;
}

void PageWatch::watch(const std::function<void()>& onGone) {
  for (;;) {
    {
      auto until = Clock::now() + timing_.period;
      MutexLock lock(mu_);
      // The deadline stays fixed across spurious wake-ups, so they cannot stretch the period.
      while (!stopped_ && stopCv_.waitUntil(mu_, until)) {
      }
      if (stopped_) return;
    }
    // gone() locks mu_ through seen(), so the waiting lock is released first.
    if (gone(Clock::now())) {
      onGone();
      return;
    }
  }
}

void PageWatch::stopWatching() {
  {
    MutexLock lock(mu_);
    stopped_ = true;
  }
  stopCv_.notifyAll();
}

}  // namespace murn
