// The background refresh at the interval the provider asks for (SubInfo::UpdateHours): while the
// program runs, the timer looks at the store once an hour; a list that has stood unchanged for
// UpdateHours of those hours is refreshed (Store::refresh), and `refreshed` is called after each
// refresh, good or failed. So a list is never refreshed by the timer more often than once an hour,
// a refresh by anyone else (the page, a connect) starts the count again, and a subscription without
// UpdateHours (or none at all) is only looked at. A refresh replaces the list alone: the running
// core keeps the servers it was started with.
//
// Threads and locking: start() once, after the store was loaded; the timer then runs on one task
// of the given TaskGroup until stop(). stop() may be called from any thread, also before start();
// it ends a wait at once, a refresh that runs already is finished first (the TaskGroup's wait()
// waits for it). mu_ guards only the two flags and is never held across a refresh or a call out;
// the store's methods take its own lock, so mu_ is never held together with another lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "app/store.h"
#include "util/mutex.h"
#include "util/result.h"
#include "util/task_group.h"

namespace murn {

class RefreshTimer {
 public:
  // `hour` is the tick of the timer: one hour in the program, shorter in tests.
  RefreshTimer(Store& store, TaskGroup& tasks, std::function<void()> refreshed,
               std::chrono::milliseconds hour);
  RefreshTimer(const RefreshTimer&) = delete;
  RefreshTimer& operator=(const RefreshTimer&) = delete;

  // Starts the timer's task; does nothing after the first call or after stop(). The error is
  // TaskGroup::spawn's: the timer does not run then, and only the page and the connects refresh.
  [[nodiscard]] Status start() EXCLUDES(mu_);
  // Ends the timer for good.
  void stop() EXCLUDES(mu_);

 private:
  // The list as the timer last saw it: which one (the store's shared JSON of it, not kept alive)
  // and the hours it asks for.
  struct Seen {
    std::weak_ptr<const std::string> list;
    int64_t hours = 0;
  };

  void run();
  // The store's current list; `before` again when that is still the same list, so that its
  // servers are read from the body only once it changed.
  Seen look(const Seen& before) const;
  // Waits one tick; false once stop() was called.
  bool sleepTick() EXCLUDES(mu_);

  Store& store_;
  TaskGroup& tasks_;
  const std::function<void()> refreshed_;
  const std::chrono::milliseconds hour_;
  Mutex mu_;
  CondVar wake_;
  bool started_ GUARDED_BY(mu_) = false;
  bool stopped_ GUARDED_BY(mu_) = false;
};

}  // namespace murn
