#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/app.h"
#include "support/fixture_server.h"
#include "support/temp_dir.h"
#include "support/wait.h"
#include "util/slot.h"

namespace murn {
namespace {

using namespace std::chrono_literals;
using test::FixtureReply;
using test::FixtureRequest;
using test::FixtureServer;
using test::TempDir;

constexpr auto shortHour = 20ms;

// A provider that asks for a refresh every `interval` hours ("" says nothing) and names its one
// server after the number of the answer, so that each refresh brings a list of its own. Keeps the
// time of every request.
struct IntervalProvider {
  FixtureServer srv;
  std::mutex mu;
  std::vector<std::chrono::steady_clock::time_point> times;

  explicit IntervalProvider(std::string interval) {
    srv.route("/sub", [this, interval](const FixtureRequest&) {
      size_t n;
      {
        std::lock_guard lock(mu);
        times.push_back(std::chrono::steady_clock::now());
        n = times.size();
      }
      FixtureReply r = FixtureReply::text("trojan://pw@a.example:443#answer-" + std::to_string(n));
      if (!interval.empty()) r.with("Profile-Update-Interval", interval);
      return r;
    });
  }
  std::vector<std::chrono::steady_clock::time_point> requestTimes() {
    std::lock_guard lock(mu);
    return times;
  }
};

// An App over `dir` whose hour is `hour`, with the provider's subscription fetched once.
std::unique_ptr<App> timedApp(const TempDir& dir, IntervalProvider& provider,
                              std::chrono::milliseconds hour) {
  AppOptions o;
  o.dataDir = dir.path();
  o.refreshHour = hour;
  auto app = std::make_unique<App>(std::move(o));
  app->store.load();
  app->store.adoptLink(provider.srv.url("/sub"));
  EXPECT_TRUE(app->store.refresh());
  return app;
}

std::string firstServerName(App& app) {
  SubPtr sub = app.store.sub();
  return sub && !sub->Servers.empty() ? sub->Servers[0].Name : "";
}

TEST(RefreshTimer, RefreshesEveryIntervalOfTheProviderAndNotifies) {
  TempDir dir;
  IntervalProvider provider("2");
  auto app = timedApp(dir, provider, shortHour);
  ASSERT_EQ(app->store.sub()->UpdateHours, 2);
  Slot<Signal> wake;
  app->page.open(wake);
  ASSERT_TRUE(app->refresher.start());
  ASSERT_TRUE(test::waitUntil([&] { return provider.srv.hits() >= 4; }));
  EXPECT_TRUE(test::waitUntil([&] { return wake.poll().has_value(); }));
  EXPECT_TRUE(test::waitUntil([&] { return firstServerName(*app) != "answer-1"; }));
  EXPECT_EQ(app->store.snapshot().error, "");
  EXPECT_EQ(app->core.snapshot().state, CoreState::none) << "the core is left alone";
  app->page.close(wake);

  // Two ticks at least between one request and the next, the first one's refresh included.
  std::vector<std::chrono::steady_clock::time_point> times = provider.requestTimes();
  for (size_t i = 1; i < times.size(); ++i) {
    EXPECT_GE(times[i] - times[i - 1], 2 * shortHour) << "request " << i;
  }
}

TEST(RefreshTimer, WithoutAnIntervalTheListStays) {
  for (const char* interval : {"", "0", "-3", "soon"}) {
    TempDir dir;
    IntervalProvider provider(interval);
    auto app = timedApp(dir, provider, 5ms);
    ASSERT_EQ(app->store.sub()->UpdateHours, 0) << interval;
    ASSERT_TRUE(app->refresher.start());
    std::this_thread::sleep_for(100ms);  // twenty ticks
    EXPECT_EQ(provider.srv.hits(), 1) << interval;
    EXPECT_EQ(firstServerName(*app), "answer-1") << interval;
  }
}

TEST(RefreshTimer, TheAppEndsWithoutWaitingForTheHour) {
  TempDir dir;
  IntervalProvider provider("1");
  auto app = timedApp(dir, provider, std::chrono::hours(1));
  ASSERT_TRUE(app->refresher.start());
  ASSERT_TRUE(app->refresher.start()) << "a second start does nothing";
  std::this_thread::sleep_for(50ms);  // the timer waits for its tick now
  auto began = std::chrono::steady_clock::now();
  app.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - began, 5s);
  EXPECT_EQ(provider.srv.hits(), 1);
}

TEST(RefreshTimer, StoppedBeforeItStartsItNeverRuns) {
  TempDir dir;
  IntervalProvider provider("1");
  auto app = timedApp(dir, provider, 5ms);
  app->refresher.stop();
  ASSERT_TRUE(app->refresher.start());
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(provider.srv.hits(), 1);
}

}  // namespace
}  // namespace murn
