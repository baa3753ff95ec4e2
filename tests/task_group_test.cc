#include "util/task_group.h"

#include <gtest/gtest.h>

#include <atomic>

#include "support/child_fixture.h"
#include "support/other_platform.h"
#include "util/slot.h"

namespace murn {
namespace {

using namespace std::chrono_literals;

TEST(TaskGroup, WaitForTellsWhetherAllFinished) {
  TaskGroup group;
  EXPECT_TRUE(group.waitFor(0ms)) << "an empty group has nothing to wait for";

  Slot<Signal> release;
  std::atomic<bool> ran = false;
  ASSERT_TRUE(group.spawn([&] {
    (void)release.take();
    ran = true;
  }));
  auto begin = std::chrono::steady_clock::now();
  EXPECT_FALSE(group.waitFor(100ms)) << "the task still waits";
  EXPECT_GE(std::chrono::steady_clock::now() - begin, 100ms);

  release.offer(Signal{});
  EXPECT_TRUE(group.waitFor(10s));
  EXPECT_TRUE(ran);
}

// A child that can start no further thread: spawn reports the failure as a value (no exception
// ends the process) and the group is left counting nothing, so wait() returns.
TEST(TaskGroup, AThreadThatCannotBeMadeIsAnErrorAndCountsNothing) {
#ifdef _WIN32
  SKIP_ON_THIS_PLATFORM("the Linux build's child starves itself of threads through its task limit");
#endif
  auto child = ChildProcess::start(test::childFixture(), {"starved"});
  ASSERT_TRUE(child) << child.error().text;
  std::vector<std::string> lines = test::splitLines(test::readAll(*child));
  Result<int> code = child->wait();
  ASSERT_NE(lines, std::vector<std::string>{"starved:unsupported"})
      << "the child could not take its threads away (it needs to start as root)";
  ASSERT_EQ(lines.size(), 2u) << ::testing::PrintToString(lines);
  EXPECT_TRUE(lines[0].starts_with("spawn:не удалось запустить фоновую задачу: ")) << lines[0];
  EXPECT_EQ(lines[1], "idle:yes");
  EXPECT_EQ(code.value_or(-1), 0);
}

}  // namespace
}  // namespace murn
