// The supervisor driving the stand-in core through the real direct launcher.
#include "core/core.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <thread>

#include "core/direct_launch.h"
#include "os/files.h"
#include "support/env_guard.h"
#include "support/fake_core.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace murn {
namespace {

using namespace std::chrono_literals;

// A supervisor over the stand-in core with the system-proxy switch recorded instead of applied
// (the switch itself has its own tests) and a configuration on a free port.
struct Rig {
  test::TempDir dir;
  std::string config = dir.file("config.json");
  std::mutex mu;
  std::vector<bool> proxyCalls;
  std::atomic<int> launches{0};
  std::atomic<int> stops{0};
  std::atomic<int> notifications{0};
  std::atomic<int> helperCalls{0};
  Launcher launcher = [this](const std::string& core, const std::string& cfg, LineFn onLine,
                             ExitQueue exits) -> Result<StopFn> {
    ++launches;
    Result<StopFn> stop = startDirect(core, cfg, std::move(onLine), std::move(exits));
    if (!stop) return stop;
    return StopFn([this, inner = *stop] {
      ++stops;
      inner();
    });
  };
  CoreHooks hooks{
      .notify = [this] { ++notifications; },
      .systemProxy = [this](bool on) -> Status {
        std::lock_guard lock(mu);
        proxyCalls.push_back(on);
        return {};
      },
      .findCore = [] { return test::fakeCore(); },
      .isAdmin = [] { return false; },
      .startDirect = [this](auto&&... a) { return launcher(a...); },
      .startViaHelper = nullptr,
      .startLimit = 20s,
  };

  Rig() { EXPECT_TRUE(writeFileAtomic(config, test::mixedConfig(test::freePort()))); }

  std::vector<bool> proxy() {
    std::lock_guard lock(mu);
    return proxyCalls;
  }
};

bool waitState(Core& core, CoreState state, std::chrono::milliseconds limit = 10s) {
  return test::waitUntil([&] { return core.snapshot().state == state; }, limit);
}

bool logHas(const Core& core, const std::string& text) {
  for (const std::string& l : core.log.tail(RingLog::capacity)) {
    if (l.find(text) != std::string::npos) return true;
  }
  return false;
}

TEST(CoreRun, StartComesUpSwitchesProxyAndStopsClean) {
  Rig rig;
  Core core(rig.hooks);
  ASSERT_TRUE(core.Start(rig.config, Mode::proxy));
  Core::Snapshot on = core.snapshot();
  EXPECT_EQ(on.state, CoreState::on);
  EXPECT_EQ(on.mode, Mode::proxy);
  EXPECT_EQ(on.errText, "");
  EXPECT_TRUE(logHas(core, "sing-box started"));
  EXPECT_EQ(rig.proxy(), std::vector<bool>{true});

  // A second Start while on starts nothing.
  ASSERT_TRUE(core.Start(rig.config, Mode::proxy));
  EXPECT_EQ(rig.launches, 1);

  core.Stop();
  EXPECT_EQ(core.snapshot().state, CoreState::off);
  EXPECT_EQ(rig.proxy(), (std::vector<bool>{true, false}));
  EXPECT_EQ(rig.stops, 1);
  EXPECT_GT(rig.notifications, 2);
}

// A start that does not come up fails: Start returns why, the state shows it in the user's words,
// and the supervisor leaves behind no launch and no proxy of its own.
TEST(CoreRun, AStartThatDoesNotComeUpSaysWhy) {
  using ::testing::AllOf;
  using ::testing::HasSubstr;
  using ::testing::StartsWith;
  using ::testing::StrEq;
  struct Counts {
    int launches, stops, helperCalls;  // direct launches, their stops, launches by the helper
  };
  struct Row {
    const char* name;
    std::vector<std::pair<std::string, std::string>> env;  // what the stand-in core does
    Mode mode;
    std::function<void(Rig&)> arrange;
    const char* error;  // Start's error text
    CoreState state;
    ::testing::Matcher<const std::string&> errText;  // the state's error text
    std::vector<bool> proxy;                         // the system-proxy switches, in order
    Counts counts;
  } rows[] = {
      {"the core is not installed: nothing changes",
       {},
       Mode::proxy,
       [](Rig& r) { r.hooks.findCore = [] { return std::string(); }; },
       "ядро VPN не установлено",
       CoreState::none,
       StrEq(""),
       {},
       {0, 0, 0}},
      // A proxy launch takes the proxy back even though it never came up.
      {"an early exit gives the exit text and the last error line as the hint",
       {{"FAKE_CORE_LINE", "ERROR[0000] dial tcp: refused"}, {"FAKE_CORE_EXIT", "3"}},
       Mode::proxy,
       nullptr,
       "ядро VPN остановилось: exit status 3",
       CoreState::error,
       StrEq("ядро VPN остановилось: exit status 3 (ERROR[0000] dial tcp: refused)"),
       {false},
       {1, 1, 0}},
      {"a TUN interface that exists already hints at another VPN",
       {{"FAKE_CORE_TUN_EXISTS", "1"}},
       Mode::tun,
       [](Rig& r) { r.hooks.isAdmin = [] { return true; }; },  // elevated: tun runs directly
       "ядро VPN остановилось: exit status 1",
       CoreState::error,
       AllOf(StartsWith("ядро VPN остановилось: exit status 1 (FATAL["),
             HasSubstr("Похоже, запущен другой VPN")),
       {},
       {1, 1, 0}},
      {"no ready line times out with the limit in words",
       {{"FAKE_CORE_NO_READY", "1"}},
       Mode::proxy,
       [](Rig& r) { r.hooks.startLimit = 600ms; },
       "ядро VPN не запустилось за 0,6 секунды",
       CoreState::error,
       StrEq("ядро VPN не запустилось за 0,6 секунды"),
       {false},
       {1, 1, 0}},
      {"tun without administrator rights goes through the helper",
       {},
       Mode::tun,
       [](Rig& r) {
         r.hooks.startViaHelper = [&r](const std::string&, const std::string&, LineFn,
                                       ExitQueue) -> Result<StopFn> {
           ++r.helperCalls;
           return fail("для режима «Весь трафик» нужны права администратора");
         };
       },
       "для режима «Весь трафик» нужны права администратора",
       CoreState::error,
       StrEq("для режима «Весь трафик» нужны права администратора"),
       {},
       {0, 0, 1}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    test::EnvGuard env;
    for (const auto& [name, value] : r.env) env.set(name, value);
    Rig rig;
    if (r.arrange) r.arrange(rig);
    Core core(rig.hooks);
    Status s = core.Start(rig.config, r.mode);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().text, r.error);
    Core::Snapshot snap = core.snapshot();
    EXPECT_EQ(snap.state, r.state);
    EXPECT_THAT(snap.errText, r.errText);
    EXPECT_EQ(rig.proxy(), r.proxy);
    EXPECT_EQ(rig.launches, r.counts.launches);
    EXPECT_EQ(rig.stops, r.counts.stops);
    EXPECT_EQ(rig.helperCalls, r.counts.helperCalls);
  }
}

// An elevated program runs mode "tun" itself, through the launcher whose stop lets the core take
// its routes back; mode "proxy" keeps the plain one.
TEST(CoreRun, ElevatedTunUsesTheTunLauncher) {
  Rig rig;
  rig.hooks.isAdmin = [] { return true; };
  std::atomic<int> tunLaunches{0};
  rig.hooks.startDirectTun = [&](const std::string& core, const std::string& cfg, LineFn onLine,
                                 ExitQueue exits) {
    ++tunLaunches;
    return startDirectGently(core, cfg, std::move(onLine), std::move(exits));
  };
  Core core(rig.hooks);
  ASSERT_TRUE(core.Start(rig.config, Mode::tun));
  EXPECT_EQ(tunLaunches, 1);
  EXPECT_EQ(rig.launches, 0);
  core.Stop();
  ASSERT_TRUE(core.Start(rig.config, Mode::proxy));
  EXPECT_EQ(tunLaunches, 1);
  EXPECT_EQ(rig.launches, 1);
  core.Stop();
}

// The time-out text names the limit the supervisor was given, in the Russian word form it needs.
TEST(CoreRun, TimeOutTextNamesTheLimit) {
  struct Case {
    std::chrono::milliseconds limit;
    const char* text;
  } cases[] = {
      {25000ms, "ядро VPN не запустилось за 25 секунд"},
      {600ms, "ядро VPN не запустилось за 0,6 секунды"},
      {1000ms, "ядро VPN не запустилось за 1 секунду"},
      {2000ms, "ядро VPN не запустилось за 2 секунды"},
      {11000ms, "ядро VPN не запустилось за 11 секунд"},
      {21000ms, "ядро VPN не запустилось за 21 секунду"},
      {60000ms, "ядро VPN не запустилось за 60 секунд"},
      {1250ms, "ядро VPN не запустилось за 1,25 секунды"},
      {2005ms, "ядро VPN не запустилось за 2,005 секунды"},
  };
  for (const Case& c : cases) EXPECT_EQ(startTimeoutText(c.limit), c.text) << c.limit.count();
}

// A launch given up on may still print until its exit is reported: the supervisor waits for that
// exit before it goes, so no late line lands in a log that is gone.
TEST(CoreRun, GoingAwayWaitsForTheExitOfALaunchGivenUpOn) {
  Rig rig;
  rig.hooks.startLimit = 100ms;
  std::atomic<bool> exited{false};
  std::thread late;
  rig.hooks.startDirect = [&](const std::string&, const std::string&, LineFn onLine,
                              ExitQueue exits) -> Result<StopFn> {
    late = std::thread([onLine, exits, &exited] {
      std::this_thread::sleep_for(300ms);
      onLine("a late line");
      exited = true;
      exits->offer("exit status 1");
    });
    return StopFn([] {});
  };
  {
    Core core(rig.hooks);
    Status s = core.Start(rig.config, Mode::proxy);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().text, "ядро VPN не запустилось за 0,1 секунды");
  }
  EXPECT_TRUE(exited);
  late.join();
}

TEST(CoreRun, ReadyTwiceIsLoggedButStartsOnce) {
  test::EnvGuard env;
  env.set("FAKE_CORE_READY_TWICE", "1");
  Rig rig;
  Core core(rig.hooks);
  ASSERT_TRUE(core.Start(rig.config, Mode::proxy));
  auto ready = [&] {
    int n = 0;
    for (const std::string& l : core.log.tail(300))
      n += l.find("sing-box started") != std::string::npos;
    return n;
  };
  test::waitUntil([&] { return ready() >= 2; }, 5s);
  EXPECT_EQ(ready(), 2);
  EXPECT_EQ(core.snapshot().state, CoreState::on);
  EXPECT_EQ(rig.proxy(), std::vector<bool>{true});
  core.Stop();
}

int runsOf(const std::string& file) {
  std::string text = readFile(file).value_or("");
  return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

// A core that ends while on is started again with the same configuration: the state stays "on",
// the system proxy is never switched back, and the restart is logged with the exit text.
TEST(CoreRun, ACoreThatEndsWhileOnIsStartedAgain) {
  test::EnvGuard env;
  Rig rig;
  env.set("FAKE_CORE_RUNS", rig.dir.file("runs"));
  env.set("FAKE_CORE_CRASH_AFTER_MS", "300");
  env.set("FAKE_CORE_CRASH_RUNS", "1");
  Core core(rig.hooks);
  ASSERT_TRUE(core.Start(rig.config, Mode::proxy));
  ASSERT_TRUE(test::waitUntil([&] { return logHas(core, "ядро VPN снова работает"); }, 10s));
  EXPECT_TRUE(logHas(core, "ядро VPN остановилось: exit status 1; запускаем снова (1 из 3)"));
  Core::Snapshot snap = core.snapshot();
  EXPECT_EQ(snap.state, CoreState::on);
  EXPECT_EQ(snap.restarts, 1);
  EXPECT_EQ(rig.proxy(), std::vector<bool>{true});
  EXPECT_EQ(runsOf(rig.dir.file("runs")), 2);
  EXPECT_EQ(rig.launches, 2);

  core.Stop();
  EXPECT_EQ(rig.proxy(), (std::vector<bool>{true, false}));
  // A new connection counts its own restarts.
  env.set("FAKE_CORE_CRASH_RUNS", "0");
  env.set("FAKE_CORE_CRASH_AFTER_MS", "");
  ASSERT_TRUE(core.Start(rig.config, Mode::proxy));
  EXPECT_EQ(core.snapshot().restarts, 0);
  core.Stop();
}

// A core that dies at every start: after the last restart the connection breaks as before, and
// the user's proxy values are back.
TEST(CoreRun, ACoreDyingAtEveryStartBreaksTheConnectionAfterThreeRestarts) {
  test::EnvGuard env;
  Rig rig;
  env.set("FAKE_CORE_RUNS", rig.dir.file("runs"));
  env.set("FAKE_CORE_CRASH_AFTER_MS", "200");
  Core core(rig.hooks);
  ASSERT_TRUE(core.Start(rig.config, Mode::proxy));
  ASSERT_TRUE(waitState(core, CoreState::error, 20s));
  Core::Snapshot snap = core.snapshot();
  EXPECT_TRUE(snap.errText.starts_with("соединение прервалось: exit status 1 (FATAL["))
      << snap.errText;
  EXPECT_EQ(snap.restarts, coreRestarts);
  EXPECT_EQ(rig.proxy(), (std::vector<bool>{true, false}));
  EXPECT_EQ(runsOf(rig.dir.file("runs")), 1 + coreRestarts);
  EXPECT_TRUE(logHas(core, "запускаем снова (3 из 3)"));
}

// The restarts are counted in a sliding window: once the window has passed, a core may be
// started again.
TEST(CoreRun, RestartsOutsideTheWindowDoNotCount) {
  test::EnvGuard env;
  Rig rig;
  env.set("FAKE_CORE_RUNS", rig.dir.file("runs"));
  env.set("FAKE_CORE_CRASH_AFTER_MS", "400");
  env.set("FAKE_CORE_CRASH_RUNS", "5");
  rig.hooks.restartWindow = 300ms;
  Core core(rig.hooks);
  ASSERT_TRUE(core.Start(rig.config, Mode::proxy));
  ASSERT_TRUE(test::waitUntil([&] { return runsOf(rig.dir.file("runs")) >= 6; }, 20s));
  ASSERT_TRUE(test::waitUntil([&] { return logHas(core, "ядро VPN снова работает"); }, 5s));
  EXPECT_EQ(core.snapshot().state, CoreState::on);
  EXPECT_EQ(core.snapshot().restarts, 5);
  EXPECT_EQ(rig.proxy(), std::vector<bool>{true});
  core.Stop();
}

// A restart that takes longer than the limit gives the user's proxy values back and breaks the
// connection.
TEST(CoreRun, ARestartPastItsLimitGivesTheProxyBack) {
  test::EnvGuard env;
  Rig rig;
  env.set("FAKE_CORE_RUNS", rig.dir.file("runs"));
  env.set("FAKE_CORE_CRASH_AFTER_MS", "100");
  env.set("FAKE_CORE_CRASH_RUNS", "1");
  env.set("FAKE_CORE_READY_DELAY_MS", "800");
  rig.hooks.restartLimit = 300ms;
  Core core(rig.hooks);
  ASSERT_TRUE(core.Start(rig.config, Mode::proxy));
  auto crashed = std::chrono::steady_clock::now();
  ASSERT_TRUE(waitState(core, CoreState::error));
  EXPECT_LT(std::chrono::steady_clock::now() - crashed, 1500ms);
  std::string err = core.snapshot().errText;
  EXPECT_TRUE(
      err.starts_with("соединение прервалось: exit status 1; ядро VPN не запустилось за "
                      "0,3 секунды"))
      << err;
  EXPECT_EQ(rig.proxy(), (std::vector<bool>{true, false}));
  EXPECT_EQ(rig.launches, 2);
  EXPECT_EQ(rig.stops, 1);  // the restarted core is stopped; the first had ended by itself
}

// A Stop while a restart's launcher works wins: the core it started is stopped at once, the state
// stays "off" and the proxy is back.
TEST(CoreRun, AStopDuringARestartWins) {
  test::EnvGuard env;
  Rig rig;
  env.set("FAKE_CORE_RUNS", rig.dir.file("runs"));
  env.set("FAKE_CORE_CRASH_AFTER_MS", "200");
  env.set("FAKE_CORE_CRASH_RUNS", "1");
  std::promise<void> entered, release;
  auto released = release.get_future().share();
  Launcher direct = rig.launcher;
  std::atomic<int> calls{0};
  rig.hooks.startDirect = [&, direct](const std::string& c, const std::string& cfg, LineFn l,
                                      ExitQueue e) {
    if (++calls == 2) {
      entered.set_value();
      released.wait();
    }
    return direct(c, cfg, std::move(l), std::move(e));
  };
  Core core(rig.hooks);
  ASSERT_TRUE(core.Start(rig.config, Mode::proxy));
  entered.get_future().wait();
  core.Stop();
  EXPECT_EQ(core.snapshot().state, CoreState::off);
  release.set_value();
  EXPECT_TRUE(test::waitUntil([&] { return rig.stops == 2; }, 5s));
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(core.snapshot().state, CoreState::off);
  EXPECT_EQ(core.snapshot().errText, "");
  EXPECT_EQ(rig.proxy().back(), false);
  EXPECT_EQ(rig.launches, 2);
}

TEST(CoreRun, StopWhileTheLauncherWorksStopsItsLaunchAtOnce) {
  Rig rig;
  std::promise<void> entered, release;
  auto releaseFuture = release.get_future().share();
  Launcher direct = rig.launcher;
  rig.hooks.startDirect = [&, direct](const std::string& core, const std::string& cfg, LineFn l,
                                      ExitQueue e) {
    entered.set_value();
    releaseFuture.wait();  // like a pending elevation prompt
    return direct(core, cfg, std::move(l), std::move(e));
  };
  Core core(rig.hooks);
  auto started =
      std::async(std::launch::async, [&] { return core.Start(rig.config, Mode::proxy); });
  entered.get_future().wait();
  EXPECT_EQ(core.snapshot().state, CoreState::starting);
  core.Stop();
  EXPECT_EQ(core.snapshot().state, CoreState::off);
  release.set_value();
  EXPECT_TRUE(started.get());
  EXPECT_EQ(rig.stops, 1);
  EXPECT_EQ(core.snapshot().state, CoreState::off);
}

TEST(CoreRun, StopDuringTheWaitKeepsOff) {
  test::EnvGuard env;
  env.set("FAKE_CORE_READY_DELAY_MS", "3000");
  Rig rig;
  Core core(rig.hooks);
  auto started =
      std::async(std::launch::async, [&] { return core.Start(rig.config, Mode::proxy); });
  // The core is running once its first line is in the log.
  test::waitUntil([&] { return !core.log.tail(1).empty(); });
  core.Stop();
  Status s = started.get();
  // The first line may come before the launcher has handed over its stop function: a Stop then
  // overtakes the launcher, which ends the core itself, and Start reports nothing. A Stop during
  // the wait for the ready line fails Start with the core's exit. Either way the state is "off".
  if (!s) {
    EXPECT_EQ(s.error().text, "ядро VPN остановилось: exit status 1");
  }
  EXPECT_EQ(rig.stops, 1);
  EXPECT_EQ(core.snapshot().state, CoreState::off);
  EXPECT_EQ(core.snapshot().errText, "");
}

TEST(CoreRun, StartAfterAnErrorEndsTheEarlierLaunchFirst) {
  Rig rig;
  Core core(rig.hooks);
  ASSERT_TRUE(core.Start(rig.config, Mode::proxy));
  // A later connect failed in its preparation while the first core still runs.
  core.failBeforeLaunch("не удалось подготовить настройки: диск полон");
  EXPECT_EQ(core.snapshot().state, CoreState::error);
  EXPECT_EQ(core.snapshot().errText, "не удалось подготовить настройки: диск полон");
  ASSERT_TRUE(core.Start(rig.config, Mode::proxy));
  EXPECT_EQ(rig.launches, 2);
  EXPECT_EQ(rig.stops, 1);  // the first launch was stopped before the second began
  EXPECT_EQ(core.snapshot().state, CoreState::on);
  core.Stop();
  EXPECT_EQ(rig.stops, 2);
}

// The program ends while a launch prints its ready line: when the final Stop returns, the proxy
// is off and the launch's switch-on, under way at that moment, came before the switch-off. Nothing
// starts afterwards.
TEST(CoreRun, AStopForGoodLeavesTheProxyOffWhileALaunchComesUp) {
  Rig rig;
  std::promise<void> switching, release;
  auto released = release.get_future().share();
  std::atomic<bool> stopReturned = false;
  std::atomic<bool> onAfterStop = false;
  std::atomic<bool> firstOn = true;
  rig.hooks.systemProxy = [&](bool on) -> Status {
    if (on) {
      if (firstOn.exchange(false)) switching.set_value();
      released.wait();  // the registry write takes its time
      if (stopReturned) onAfterStop = true;
    }
    std::lock_guard lock(rig.mu);
    rig.proxyCalls.push_back(on);
    return {};
  };
  Core core(rig.hooks);
  auto started =
      std::async(std::launch::async, [&] { return core.Start(rig.config, Mode::proxy); });
  switching.get_future().wait();
  auto stopping = std::async(std::launch::async, [&] {
    core.Stop(Core::StopScope::forGood);
    stopReturned = true;
  });
  // A Stop that does not wait for the switch under way returns meanwhile.
  (void)stopping.wait_for(300ms);
  release.set_value();
  stopping.get();
  EXPECT_TRUE(started.get());
  EXPECT_FALSE(onAfterStop) << "the proxy was switched on after the exit sequence's Stop";
  ASSERT_FALSE(rig.proxy().empty());
  EXPECT_EQ(rig.proxy().back(), false);
  EXPECT_EQ(core.snapshot().state, CoreState::off);

  Status again = core.Start(rig.config, Mode::proxy);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().kind, ErrorKind::overtaken);
  EXPECT_EQ(rig.launches, 1);
  EXPECT_EQ(core.snapshot().state, CoreState::off);
}

}  // namespace
}  // namespace murn
