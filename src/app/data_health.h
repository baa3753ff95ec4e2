// Whether data flows through the running core, as the page shows it: the phase of the data check,
// the server that carries the traffic (its position in the subscription, -1 while not known) and
// when data last flowed through it (the last check that passed). It belongs to one launch of the
// core (Core::Snapshot::launch): a check of an earlier launch never writes it.
//
// It is also where a launch's check task sleeps between checks: wake() ends every sleep at once,
// for a launch that ended (the core's notifier calls it) or a reason to check again now.
//
// Threads and locking: any thread may call any method; each takes mu_ for the field work only and
// calls nothing outside while holding it (sleepUntil gives it back while it sleeps), so mu_ is a
// leaf, never held together with another lock of the App.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "util/mutex.h"

namespace murn {

class DataHealth {
 public:
  using Clock = std::chrono::steady_clock;

  enum class Phase {
    none,       // no launch checked yet
    checking,   // the first check of the launch runs
    passed,     // the last check through the carrier passed
    failed,     // the last check through the carrier failed; the carrier stays
    switching,  // the carrier failed; the traffic moves to another server
  };

  struct View {
    int64_t launch = 0;
    Phase phase = Phase::none;
    int64_t carrier = -1;
    std::optional<Clock::time_point> flowedAt;  // on the steady clock's scale
  };

  // The health from now on belongs to `launch`, carried by `carrier`, its first check running.
  // Nothing when `launch` is not newer than the launch it belongs to already.
  void beginLaunch(int64_t launch, int64_t carrier);
  // A check of `launch` through `carrier` ended in `phase`; `flowedAt` (set when data flowed)
  // replaces the time data last flowed. False, and nothing written, when the health belongs to a
  // newer launch by now.
  bool record(int64_t launch, Phase phase, int64_t carrier,
              std::optional<Clock::time_point> flowedAt = std::nullopt);
  View view() const;

  // Sleeps until `deadline` or the next wake(), whichever comes first.
  void sleepUntil(Clock::time_point deadline);
  // Ends every sleep now.
  void wake();
  // A reason to check again at once (the system woke, the network changed): ends every sleep, and
  // takeCheckNow() answers true once.
  void checkNow();
  bool takeCheckNow();

 private:
  mutable Mutex mu_;
  View v_ GUARDED_BY(mu_);
  uint64_t wakes_ GUARDED_BY(mu_) = 0;
  bool checkNow_ GUARDED_BY(mu_) = false;
  CondVar woken_;
};

// "", "checking", "passed", "failed" or "switching": the text of the state object.
const char* dataPhaseText(DataHealth::Phase p);

}  // namespace murn
