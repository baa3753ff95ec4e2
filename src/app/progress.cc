#include "app/progress.h"

namespace murn {

void Progress::downloadStarted() {
  std::lock_guard lock(mu_);
  v_.busy = "download";
}

void Progress::downloaded(int64_t done, int64_t total) {
  std::lock_guard lock(mu_);
  v_.dlDone = done;
  v_.dlTotal = total;
}

void Progress::downloadEnded() {
  std::lock_guard lock(mu_);
  v_.busy.clear();
}

void Progress::setPing(int64_t ms) {
  std::lock_guard lock(mu_);
  v_.ping = ms;
}

Progress::View Progress::view() const {
  std::lock_guard lock(mu_);
  return v_;
}

}  // namespace murn
