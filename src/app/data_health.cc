/*
 * Keeps one View whose launch number only grows, refusing results of older launches. Sleepers
 * compare a wake counter, so one bump releases them all, while a check request stays set until
 * taken.
 */
#include "app/data_health.h"

#include <utility>

namespace murn {

void DataHealth::beginLaunch(int64_t launch, int64_t carrier) {
  MutexLock lock(mu_);
  // An equal launch returns too, so a repeated begin cannot reset a recorded phase to checking.
  if (launch <= v_.launch) return;
  v_ = View{.launch = launch, .phase = Phase::checking, .carrier = carrier};
}

bool DataHealth::record(int64_t launch, Phase phase, int64_t carrier,
                        std::optional<Clock::time_point> flowedAt) {
  MutexLock lock(mu_);
  if (launch < v_.launch) return false;
  if (launch > v_.launch) v_ = View{.launch = launch};
  v_.phase = phase;
  v_.carrier = carrier;
  // Without a new time, as after a failed check, the launch's earlier one stays.
  if (flowedAt) v_.flowedAt = flowedAt;
  return true;
}

DataHealth::View DataHealth::view() const {
  MutexLock lock(mu_);
  return v_;
}

void DataHealth::sleepUntil(Clock::time_point deadline) {
  MutexLock lock(mu_);
  // Only a wake after this read ends the sleep; a spurious return finds the count unchanged and
  // waits again.
  uint64_t seen = wakes_;
  while (wakes_ == seen) {
    if (!woken_.waitUntil(mu_, deadline)) return;
  }
}

void DataHealth::wake() {
  {
    MutexLock lock(mu_);
    ++wakes_;
  }
  woken_.notifyAll();
}

void DataHealth::checkNow() {
  {
    MutexLock lock(mu_);
    checkNow_ = true;
    ++wakes_;
  }
  woken_.notifyAll();
}

bool DataHealth::takeCheckNow() {
  MutexLock lock(mu_);
  // Two requests before one take give true once, then false.
  return std::exchange(checkNow_, false);
}

const char* dataPhaseText(DataHealth::Phase p) {
  switch (p) {
    case DataHealth::Phase::none:
      return "";
    case DataHealth::Phase::checking:
      return "checking";
    case DataHealth::Phase::passed:
      return "passed";
    case DataHealth::Phase::failed:
      return "failed";
    case DataHealth::Phase::switching:
      return "switching";
  }
  return "";
}

}  // namespace murn
