// How the program starts its threads: startThread runs, on the new thread and before its work,
// what every thread of the program needs from the layers above this one (the crash repair's own
// signal stack, os/crash_repair.h), which they hand in once through setThreadStartHook. A thread
// started otherwise lacks it: a stack overflow there would end the process without the repair.
#pragma once

#include <thread>
#include <utility>

namespace murn {

using ThreadStartHook = void (*)();

// From now on every thread that startThread starts runs `hook` first. Set before the threads it
// concerns start; any thread.
void setThreadStartHook(ThreadStartHook hook);

// Runs the hook, when one is set, on the calling thread.
void runThreadStartHook();

// std::thread running runThreadStartHook(), then `fn`. Throws what std::thread throws.
template <class F>
std::thread startThread(F&& fn) {
  return std::thread([fn = std::forward<F>(fn)]() mutable {
    runThreadStartHook();
    fn();
  });
}

}  // namespace murn
