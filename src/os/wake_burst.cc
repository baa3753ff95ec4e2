#include "os/wake_burst.h"

#include "util/thread_start.h"

namespace murn {

WakeBurst::WakeBurst(std::function<void(WakeEvent)> onEvent, std::chrono::milliseconds quiet)
    : onEvent_(std::move(onEvent)), quiet_(quiet) {
  thread_ = startThread([this] { run(); });
}

WakeBurst::~WakeBurst() {
  {
    MutexLock lock(mu_);
    stop_ = true;
  }
  cv_.notifyAll();
  if (thread_.joinable()) thread_.join();
}

void WakeBurst::note(WakeEvent e) {
  {
    MutexLock lock(mu_);
    (e == WakeEvent::resumed ? resumed_ : changed_) = Clock::now();
  }
  cv_.notifyAll();
}

void WakeBurst::run() {
  for (;;) {
    std::optional<WakeEvent> due;
    {
      MutexLock lock(mu_);
      for (;;) {
        if (stop_) return;
        Clock::time_point now = Clock::now();
        std::optional<Clock::time_point> wake;
        for (auto [mark, kind] : {std::pair{&resumed_, WakeEvent::resumed},
                                  std::pair{&changed_, WakeEvent::networkChanged}}) {
          if (!*mark) continue;
          Clock::time_point at = **mark + quiet_;
          if (at <= now) {
            mark->reset();
            due = kind;
            break;
          }
          if (!wake || at < *wake) wake = at;
        }
        if (due) break;
        if (wake) {
          (void)cv_.waitUntil(mu_, *wake);
        } else {
          cv_.wait(mu_);
        }
      }
    }
    onEvent_(*due);
  }
}

}  // namespace murn
