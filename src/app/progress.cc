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

void Progress::setPing(int64_t ms) {
  MutexLock lock(mu_);
  v_.ping = ms;
}

Progress::View Progress::view() const {
  MutexLock lock(mu_);
  return v_;
}

}  // namespace murn
