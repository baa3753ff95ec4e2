// Waiting in tests for something that is expected to happen: the condition is asked again every
// few milliseconds until it holds or the deadline passes. Deadlines are generous (a loaded
// two-core machine, a sanitizer build): they bound a wait that fails, never one that succeeds.
// This is the one way the tests wait for a condition; a condition that costs a process start or a
// request each time is asked less often (`step`).
#pragma once

#include <chrono>
#include <thread>

namespace murn::test {

// Whether `done()` held before `limit` passed; asked once more at the deadline.
template <class Done>
bool waitUntil(Done done, std::chrono::milliseconds limit = std::chrono::seconds(10),
               std::chrono::milliseconds step = std::chrono::milliseconds(10)) {
  auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= end) return done();
    std::this_thread::sleep_for(step);
  }
}

}  // namespace murn::test
