// Background tasks that work on an object owned elsewhere: each runs on a detached thread, and the
// owner's destructor waits for all of them (wait()), so none outlives what it works on. In the
// program the owner lives until the process ends; in tests it goes away at the end of each test.
#pragma once

#include <chrono>
#include <functional>
#include <new>
#include <system_error>
#include <thread>

#include "util/mutex.h"
#include "util/result.h"
#include "util/thread_start.h"

namespace murn {

class TaskGroup {
 public:
  TaskGroup() = default;
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;
  ~TaskGroup() { wait(); }

  // Runs `fn` on a thread of its own. Any thread. When the system has no thread to give (out of
  // memory or of threads), `fn` does not run, the group counts nothing for it and the error
  // "не удалось запустить фоновую задачу: <system text>" comes back: the caller decides what the
  // work left undone means.
  [[nodiscard]] Status spawn(std::function<void()> fn) {
    {
      MutexLock lock(mu_);
      ++running_;
    }
    try {
      startThread([this, fn = std::move(fn)] {
        fn();
        finished();
      }).detach();
    } catch (const std::system_error& e) {
      finished();
      return fail("не удалось запустить фоновую задачу: " + e.code().message(), e.code().value());
    } catch (const std::bad_alloc&) {
      finished();
      return fail("не удалось запустить фоновую задачу: не хватает памяти");
    }
    return {};
  }

  // Returns when no task runs. Never call it from inside a task of the group.
  void wait() {
    MutexLock lock(mu_);
    while (running_ != 0) done_.wait(mu_);
  }

  // Returns when no task runs or `limit` has passed, whichever comes first; true when no task
  // runs. Never call it from inside a task of the group.
  bool waitFor(std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    MutexLock lock(mu_);
    while (running_ != 0 && done_.waitUntil(mu_, deadline)) {
    }
    return running_ == 0;
  }

 private:
  void finished() {
    MutexLock lock(mu_);
    if (--running_ == 0) done_.notifyAll();
  }

  Mutex mu_;
  CondVar done_;
  int running_ GUARDED_BY(mu_) = 0;
};

}  // namespace murn
