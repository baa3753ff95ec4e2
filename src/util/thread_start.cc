#include "util/thread_start.h"

#include <atomic>

namespace murn {
namespace {

std::atomic<ThreadStartHook> startHook{nullptr};

}  // namespace

void setThreadStartHook(ThreadStartHook hook) {
  startHook.store(hook);
}

void runThreadStartHook() {
  if (ThreadStartHook hook = startHook.load()) hook();
}

}  // namespace murn
