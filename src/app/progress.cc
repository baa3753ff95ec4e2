/*
 * Latency writes are ordered by launch number, which only moves forward.
 */
#include "app/progress.h"

namespace murn {

void Progress::downloadStarted() {
  MutexLock lock(mu_);
  v_.busy = "download";
}

void Progress::downloaded(int64_t done, int64_t total) {
  MutexLock lock(mu_);
  v_.dlDone = done;
  v_.dlTotal = total;
}

void Progress::downloadEnded() {
  MutexLock lock(mu_);
  v_.busy.clear();
}

void Progress::pingFor(int64_t launch) {
  MutexLock lock(mu_);
  // An equal launch returns too, so a result already stored is not reset to 0.
  if (launch <= pingLaunch_) return;
  pingLaunch_ = launch;
  v_.ping = 0;
}

bool Progress::setPing(int64_t launch, int64_t ms) {
  MutexLock lock(mu_);
  // With pingLaunch_ at 3, launch 2 is refused while 3 and 4 are stored.
  if (launch < pingLaunch_) return false;
  pingLaunch_ = launch;
  v_.ping = ms;
  return true;
}

Progress::View Progress::view() const {
  MutexLock lock(mu_);
  return v_;
}

}  // namespace murn
