// The data check: a whole body of dataCheckBytes through the core, refused when it is short, when
// it pauses longer than the stall limit or when the answer is not 200; and the checks of a launch,
// which keep the page's health for that launch only. The stand-in core runs in mode "tun" as
// administrator, so the check goes straight to the fixture server on loopback (no fixed port).
#include <gtest/gtest.h>

#include <atomic>

#include "app/app.h"
#include "app/data_health.h"
#include "os/files.h"
#include "support/fake_core.h"
#include "support/fixture_server.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace murn {
namespace {

using namespace std::chrono_literals;
using Phase = DataHealth::Phase;

TEST(DataHealth, BelongsToOneLaunch) {
  DataHealth h;
  EXPECT_EQ(h.view().phase, Phase::none);
  h.beginLaunch(3, 1);
  EXPECT_EQ(h.view().phase, Phase::checking);
  EXPECT_EQ(h.view().carrier, 1);
  EXPECT_FALSE(h.record(2, Phase::passed, 0)) << "an earlier launch's check";
  auto at = DataHealth::Clock::now();
  EXPECT_TRUE(h.record(3, Phase::passed, 1, at));
  EXPECT_TRUE(h.record(3, Phase::failed, 1));
  EXPECT_EQ(h.view().flowedAt, at) << "a failure keeps the time data last flowed";
  h.beginLaunch(3, 0);
  EXPECT_EQ(h.view().phase, Phase::failed) << "the same launch again changes nothing";
  h.beginLaunch(4, 0);
  EXPECT_EQ(h.view().phase, Phase::checking);
  EXPECT_FALSE(h.view().flowedAt) << "a new launch has not carried data yet";
}

TEST(DataHealth, WakeEndsASleep) {
  DataHealth h;
  std::atomic<bool> woke = false;
  std::thread sleeper([&] {
    h.sleepUntil(DataHealth::Clock::now() + 30s);
    woke = true;
  });
  std::this_thread::sleep_for(50ms);
  h.wake();
  EXPECT_TRUE(test::waitUntil([&] { return woke.load(); }, 2s));
  sleeper.join();
  auto begin = DataHealth::Clock::now();
  h.sleepUntil(begin + 100ms);
  EXPECT_GE(DataHealth::Clock::now() - begin, 100ms);
}

struct DataCheckRig {
  test::TempDir dir;
  std::string config = dir.file("config.json");
  test::FixtureServer site;
  std::unique_ptr<App> app;

  DataCheckRig() {
    AppOptions opts{.dataDir = dir.file("data"),
                    .findCore = [] { return test::fakeCore(); },
                    .isAdmin = [] { return true; }};
    opts.dataCheckURL = site.url("/data");
    opts.dataStall = 1s;
    opts.dataRetry = 200ms;
    serve(whole());
    app = std::make_unique<App>(std::move(opts));
  }
  ~DataCheckRig() { app->core.Stop(); }

  static test::FixtureReply whole() {
    test::FixtureReply r;
    r.streamBytes = uint64_t(dataCheckBytes);
    return r;
  }
  void serve(test::FixtureReply reply) {
    site.route("/data", [reply](const test::FixtureRequest&) { return reply; });
  }

  // Starts a launch in mode "tun" as the connect does; its generation, or -1.
  int64_t launch() {
    if (!writeFileAtomic(config, test::mixedConfig(test::freePort()))) return -1;
    if (!app->core.Start(config, Mode::tun)) return -1;
    Core::Snapshot up = app->core.snapshot();
    return up.state == CoreState::on ? up.launch : -1;
  }
};

TEST(DataCheck, PassesOnlyAWholeBodyWithoutPauses) {
  DataCheckRig rig;
  struct Row {
    const char* name;
    test::FixtureReply reply;
    bool passes;
  };
  test::FixtureReply shortBody;
  shortBody.streamBytes = uint64_t(dataCheckBytes) - 1;
  test::FixtureReply broken = DataCheckRig::whole();
  broken.missing = 1000;
  test::FixtureReply held;
  held.hang = true;
  test::FixtureReply paused;  // two pieces, 2.5 s apart
  paused.streamBytes = 2 * uint64_t(dataCheckBytes);
  paused.pieceDelay = 2500ms;
  test::FixtureReply larger;
  larger.streamBytes = 3 * uint64_t(dataCheckBytes);
  test::FixtureReply refused = DataCheckRig::whole();
  refused.status = 503;
  const Row rows[] = {
      {"whole", DataCheckRig::whole(), true},
      {"larger", larger, true},
      {"one byte short", shortBody, false},
      {"broken off", broken, false},
      {"never answers", held, false},
      {"pauses", paused, false},
      {"503", refused, false},
  };
  for (const Row& r : rows) {
    rig.serve(r.reply);
    auto begin = std::chrono::steady_clock::now();
    Status s = rig.app->checkData("");
    auto took = std::chrono::steady_clock::now() - begin;
    EXPECT_EQ(bool(s), r.passes) << r.name << ": " << (s ? "" : s.error().text);
    EXPECT_LT(took, 5s) << r.name << ": a stall ends the check after the stall limit";
  }
}

TEST(DataCheck, ALaunchsChecksKeepItsHealthUntilItEnds) {
  DataCheckRig rig;
  int64_t launch = rig.launch();
  ASSERT_GE(launch, 0);
  rig.app->health.beginLaunch(launch, 1);
  std::atomic<bool> ended = false;
  ASSERT_TRUE(rig.app->tasks.spawn([&rig, &ended, launch] {
    rig.app->watchData(launch, 1, std::nullopt);
    ended = true;
  }));
  ASSERT_TRUE(test::waitUntil([&] { return rig.app->health.view().phase == Phase::passed; }, 5s));
  EXPECT_EQ(rig.app->health.view().carrier, 1);
  ASSERT_TRUE(rig.app->health.view().flowedAt);

  // The server stops carrying data: a check that is asked for now fails, and the log says so.
  test::FixtureReply held;
  held.hang = true;
  rig.serve(held);
  rig.app->health.wake();
  ASSERT_TRUE(test::waitUntil([&] { return rig.app->health.view().phase == Phase::failed; }, 5s));
  bool logged = false;
  for (const std::string& l : rig.app->core.log.tail(20))
    logged = logged || l.starts_with("данные через сервер не идут: ");
  EXPECT_TRUE(logged);
  // It carries data again: the next retry finds it.
  rig.serve(DataCheckRig::whole());
  ASSERT_TRUE(test::waitUntil([&] { return rig.app->health.view().phase == Phase::passed; }, 5s));

  // A disconnect ends the checks at once, whatever the sleep left.
  rig.app->core.Stop();
  EXPECT_TRUE(test::waitUntil([&] { return ended.load(); }, 3s));
}

// The system woke or the network changed: the check that would come minutes later runs at once,
// also when the reason came while a check was running.
TEST(DataCheck, ADoubtBringsTheNextCheckForward) {
  DataCheckRig rig;
  int64_t launch = rig.launch();
  ASSERT_GE(launch, 0);
  rig.app->health.beginLaunch(launch, 0);
  std::atomic<int> asked = 0;
  rig.site.route("/data", [&asked](const test::FixtureRequest&) {
    ++asked;
    return DataCheckRig::whole();
  });
  ASSERT_TRUE(
      rig.app->tasks.spawn([&rig, launch] { rig.app->watchData(launch, 0, std::nullopt); }));
  ASSERT_TRUE(test::waitUntil([&] { return asked.load() == 1; }, 5s));
  ASSERT_TRUE(test::waitUntil([&] { return rig.app->health.view().phase == Phase::passed; }, 5s));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(asked.load(), 1) << "the next check is minutes away";
  rig.app->doubt("сеть изменилась");
  EXPECT_TRUE(test::waitUntil([&] { return asked.load() == 2; }, 5s));
  // A reason taken while no check sleeps is kept for the next wait.
  rig.app->health.checkNow();
  EXPECT_TRUE(test::waitUntil([&] { return asked.load() >= 3; }, 5s));
  rig.app->core.Stop();
}

}  // namespace
}  // namespace murn
