// The progress the page shows beside the connection: the core download ("busy" and its byte
// counts) and the measured latency. Written by the connect task and the latency probe, reset by
// "/api/disconnect", read by the state object. The latency belongs to one launch of the core (its
// generation, Core::Snapshot::launch): a probe of an earlier launch never writes it.
//
// Threads and locking: any thread may call any method; each takes mu_ itself for the field copy
// only and calls nothing outside while holding it, so mu_ is never held together with another
// lock of the App. Nothing here notifies the page: the writer does that when it is done.
#pragma once

#include <cstdint>
#include <string>

#include "util/mutex.h"

namespace murn {

class Progress {
 public:
  struct View {
    std::string busy;  // "download" while the core is being downloaded, else ""
    int64_t dlDone = 0;
    int64_t dlTotal = 0;  // -1 when the server named no length
    int64_t ping = 0;     // ms; 0 = not measured, -1 = no check succeeded
  };

  // busy becomes "download"; the byte counts stay until the first progress report.
  void downloadStarted();
  void downloaded(int64_t done, int64_t total);
  // busy becomes ""; the byte counts stay.
  void downloadEnded();
  // The latency from now on belongs to `launch`: it reads 0 until that launch's probe writes it,
  // and no probe of an earlier launch writes it any more. Nothing when `launch` is not newer than
  // the launch it belongs to already.
  void pingFor(int64_t launch);
  // The probe of `launch` stores its result `ms`, unless the latency belongs to a newer launch by
  // now; true when stored.
  bool setPing(int64_t launch, int64_t ms);

  View view() const;

 private:
  mutable Mutex mu_;
  View v_ GUARDED_BY(mu_);
  int64_t pingLaunch_ GUARDED_BY(mu_) = 0;  // the launch the latency belongs to
};

}  // namespace murn
