// The watch of sleep and network changes: a jump of the sleep clock through its seam, and the
// kernel's messages about links and addresses in a network namespace the test makes.
#include "os/wake_watch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "support/other_platform.h"
#include "support/session_window.h"
#include "support/wait.h"
#ifndef _WIN32
#include "support/netns.h"
#endif

namespace murn {
namespace {

using namespace std::chrono_literals;

// The events a watch reported, in order.
struct Seen {
  std::mutex mu;
  std::vector<WakeEvent> events;
  std::function<void(WakeEvent)> fn() {
    return [this](WakeEvent e) {
      std::lock_guard lock(mu);
      events.push_back(e);
    };
  }
  std::vector<WakeEvent> copy() {
    std::lock_guard lock(mu);
    return events;
  }
  size_t count() { return copy().size(); }
};

#ifdef _WIN32
TEST(WakeWatch, SleepClockJumpIsOneResume) {
  SKIP_ON_THIS_PLATFORM("Windows reports the resume to the session window instead");
}

// The resume message at the hidden session window, twice in a row as Windows may send it, is one
// resume.
TEST(WakeWatch, TheResumeMessageAtTheSessionWindowIsOneResume) {
  Seen seen;
  Result<std::unique_ptr<WakeWatch>> watch = WakeWatch::start(seen.fn(), {.quiet = 200ms});
  ASSERT_TRUE(watch) << watch.error().text;
  ASSERT_TRUE(test::postResume(5s)) << "no session window";
  ASSERT_TRUE(test::postResume(1s));
  ASSERT_TRUE(test::waitUntil([&] { return seen.count() > 0; }, 5s));
  std::this_thread::sleep_for(400ms);
  EXPECT_EQ(seen.copy(), std::vector<WakeEvent>{WakeEvent::resumed});
}
#else
TEST(WakeWatch, SleepClockJumpIsOneResume) {
  std::atomic<int64_t> asleepMs{1000};
  Seen seen;
  WakeWatch::Options opts{.quiet = 100ms, .tick = 20ms, .sleepGap = 3000ms, .asleep = [&] {
                            return std::chrono::milliseconds(asleepMs.load());
                          }};
  Result<std::unique_ptr<WakeWatch>> watch = WakeWatch::start(seen.fn(), opts);
  ASSERT_TRUE(watch) << watch.error().text;
  // Drift of the clocks against each other is no sleep.
  for (int i = 0; i < 10; ++i) {
    asleepMs += 5;
    std::this_thread::sleep_for(25ms);
  }
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(seen.count(), 0u);

  asleepMs += 60000;  // a minute asleep
  ASSERT_TRUE(test::waitUntil([&] { return seen.count() > 0; }, 3s));
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(seen.copy(), std::vector<WakeEvent>{WakeEvent::resumed});
}

// A burst of the kernel's messages (a veth pair made, an address, a link up; the link down) is one
// change each time.
TEST(WakeWatch, ALinkOrAddressChangeInTheNamespaceIsOneChange) {
  ASSERT_TRUE(test::namespaceToolsPresent());
  Result<std::unique_ptr<test::Netns>> ns = test::Netns::create("wake");
  ASSERT_TRUE(ns) << ns.error().text;
  Seen seen;
  Result<std::unique_ptr<WakeWatch>> watch = fail("not started");
  // The watch listens in the namespace its thread was started in.
  ASSERT_TRUE((*ns)->within([&] { watch = WakeWatch::start(seen.fn(), {.quiet = 300ms}); }));
  ASSERT_TRUE(watch) << watch.error().text;

  ASSERT_TRUE((*ns)->ip({"link", "add", "d0", "type", "veth", "peer", "name", "d1"}));
  ASSERT_TRUE((*ns)->ip({"addr", "add", "198.18.5.1/24", "dev", "d0"}));
  ASSERT_TRUE((*ns)->ip({"link", "set", "d0", "up"}));
  ASSERT_TRUE(test::waitUntil([&] { return seen.count() > 0; }, 5s));
  std::this_thread::sleep_for(600ms);
  EXPECT_EQ(seen.copy(), std::vector<WakeEvent>{WakeEvent::networkChanged});

  ASSERT_TRUE((*ns)->ip({"link", "set", "d0", "down"}));
  ASSERT_TRUE(test::waitUntil([&] { return seen.count() > 1; }, 5s));
  std::this_thread::sleep_for(600ms);
  EXPECT_EQ(seen.copy(),
            (std::vector<WakeEvent>{WakeEvent::networkChanged, WakeEvent::networkChanged}));
}
#endif

}  // namespace
}  // namespace murn
