// What the supervisor waits for once a launch has begun: the core's ready line, the end of the
// launch, or the deadline, whichever comes first, in one wait. The line callback reports the ready
// line, the exit queue's waker the end; both may come from any thread, in any order, any number
// of times.
//
// Locking: mu_ guards the two marks and is held only to read or write them. It may be taken under
// the exit queue's lock (the queue's waker runs under it), never the other way round.
#pragma once

#include <chrono>

#include "util/mutex.h"

namespace murn {

class StartWait {
 public:
  enum class Event { ready, exited, timedOut };

  void ready() {
    {
      MutexLock lock(mu_);
      ready_ = true;
    }
    cv_.notifyAll();
  }
  void exited() {
    {
      MutexLock lock(mu_);
      exited_ = true;
    }
    cv_.notifyAll();
  }

  // The first event; when the ready line and the end have both come, the ready line.
  Event waitUntil(std::chrono::steady_clock::time_point deadline) {
    MutexLock lock(mu_);
    while (!ready_ && !exited_ && cv_.waitUntil(mu_, deadline)) {
    }
    if (ready_) return Event::ready;
    return exited_ ? Event::exited : Event::timedOut;
  }

 private:
  Mutex mu_;
  CondVar cv_;
  bool ready_ GUARDED_BY(mu_) = false;
  bool exited_ GUARDED_BY(mu_) = false;
};

}  // namespace murn
