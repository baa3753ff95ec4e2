#include "app/refresh_timer.h"

#include <utility>

namespace murn {
namespace {

// Whether both name the same object. An expired weak pointer still names its object: the control
// block stays while the pointer lives, so no newer list can take its place.
bool sameList(const std::weak_ptr<const std::string>& a,
              const std::weak_ptr<const std::string>& b) {
  return !a.owner_before(b) && !b.owner_before(a);
}

}  // namespace

RefreshTimer::RefreshTimer(Store& store, TaskGroup& tasks, std::function<void()> refreshed,
                           std::chrono::milliseconds hour)
    : store_(store), tasks_(tasks), refreshed_(std::move(refreshed)), hour_(hour) {}

Status RefreshTimer::start() {
  {
    MutexLock lock(mu_);
    if (started_ || stopped_) return {};
    started_ = true;
  }
  return tasks_.spawn([this] { run(); });
}

void RefreshTimer::stop() {
  MutexLock lock(mu_);
  stopped_ = true;
  wake_.notifyAll();
}

bool RefreshTimer::sleepTick() {
  auto deadline = std::chrono::steady_clock::now() + hour_;
  MutexLock lock(mu_);
  while (!stopped_ && wake_.waitUntil(mu_, deadline)) {
  }
  return !stopped_;
}

RefreshTimer::Seen RefreshTimer::look(const Seen& before) const {
  std::shared_ptr<const std::string> list = store_.snapshot().subJson;
  if (sameList(before.list, list)) return before;
  std::optional<SubInfo> sub = store_.head();
  return {list, sub ? sub->UpdateHours : 0};
}

void RefreshTimer::run() {
  Seen seen = look({});
  int64_t age = 0;  // ticks the list has stood unchanged since the timer first saw it
  while (sleepTick()) {
    Seen now = look(seen);
    if (!sameList(seen.list, now.list)) {
      seen = std::move(now);
      age = 0;
      continue;
    }
    if (seen.hours <= 0 || ++age < seen.hours) continue;
    (void)store_.refresh();  // a failure is the state's "subError"; the next try is a period away
    refreshed_();
    seen = look(seen);
    age = 0;
  }
}

}  // namespace murn
