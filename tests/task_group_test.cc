#include "util/task_group.h"

#include <gtest/gtest.h>

#include <atomic>

#include "util/slot.h"

namespace murn {
namespace {

using namespace std::chrono_literals;

TEST(TaskGroup, WaitForTellsWhetherAllFinished) {
  TaskGroup group;
  EXPECT_TRUE(group.waitFor(0ms)) << "an empty group has nothing to wait for";

  Slot<Signal> release;
  std::atomic<bool> ran = false;
  group.spawn([&] {
    (void)release.take();
    ran = true;
  });
  auto begin = std::chrono::steady_clock::now();
  EXPECT_FALSE(group.waitFor(100ms)) << "the task still waits";
  EXPECT_GE(std::chrono::steady_clock::now() - begin, 100ms);

  release.offer(Signal{});
  EXPECT_TRUE(group.waitFor(10s));
  EXPECT_TRUE(ran);
}

}  // namespace
}  // namespace murn
