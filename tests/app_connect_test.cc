// The connect sequence with the stand-in core on the real mixed port, a fixture subscription and a
// fixture probe, the system proxy in the real registry (the POSIX hive, or Wine's).
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>
#include <utility>

#include "app/app.h"
#include "app/progress.h"
#include "data_files.h"
#include "os/files.h"
#include "os/registry.h"
#include "support/env_guard.h"
#include "support/fake_core.h"
#include "support/fixture_server.h"
#ifndef _WIN32
#include "support/netns.h"
#endif
#include "desktop/system_proxy.h"
#include "support/served_app.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace murn {
namespace {

using namespace std::chrono_literals;

constexpr const char* links =
    "vless://11111111-2222-3333-4444-555555555555@127.0.0.1:443?security=tls&sni=a.example#Первый\n"
    "trojan://secret@127.0.0.1:8443#Второй\n";

struct ConnectRig {
  test::TempDir dir;
  test::EnvGuard env;
  test::FixtureServer site;  // subscription and probe
  std::unique_ptr<App> app;

  explicit ConnectRig(bool coreInstalled = true) {
    env.set("LOCALAPPDATA", dir.file("local"));
    env.set("XDG_CONFIG_HOME", dir.file("config"));
    site.route("/sub", [](const test::FixtureRequest&) { return test::FixtureReply::text(links); });
    // A real probe crosses the internet; a loopback answer must take time too, or it counts as 0
    // ms.
    site.route("/generate_204", [](const test::FixtureRequest&) {
      test::FixtureReply r = test::FixtureReply::text("", 204);
      r.delay = 30ms;
      return r;
    });
    site.route("/data", [](const test::FixtureRequest&) {
      test::FixtureReply r;
      r.streamBytes = uint64_t(dataCheckBytes);
      return r;
    });
    AppOptions opts{.siteBase = site.origin(), .dataDir = dir.file("data")};
    opts.probeURL = site.url("/generate_204");
    opts.dataCheckURL = site.url("/data");
    if (coreInstalled) opts.findCore = [] { return test::fakeCore(); };
    opts.coreURLs = {site.url("/missing.zip")};
    app = std::make_unique<App>(std::move(opts));
    app->store.update([&](Settings& s) { s.SubURL = site.url("/sub"); });
    setUserProxy("1.2.3.4:8080", 0);
  }

  ~ConnectRig() { app->core.Stop(); }

  static void setUserProxy(const std::string& server, uint32_t enable) {
    Result<RegKey> key = regOpen(internetSettingsKey, true);
    ASSERT_TRUE(key);
    ASSERT_TRUE(regSetString(*key, "ProxyServer", server));
    ASSERT_TRUE(regSetDWORD(*key, "ProxyEnable", enable));
  }

  static std::pair<std::string, uint32_t> userProxy() {
    Result<RegKey> key = regOpen(internetSettingsKey, false);
    if (!key) return {"", 0};
    return {regGet(*key, "ProxyServer").text, regGet(*key, "ProxyEnable").number};
  }

  // What the user would see after a failed connect: the state's error and the newest log lines.
  std::string why() {
    std::string all = app->core.snapshot().errText + "\n";
    for (const std::string& l : app->core.log.tail(10)) all += l + "\n";
    return all;
  }

  bool logHas(const std::string& text) {
    for (const std::string& l : app->core.log.tail(300)) {
      if (l.find(text) != std::string::npos) return true;
    }
    return false;
  }

  int64_t waitPing() {
    test::waitUntil([&] { return app->progress.view().ping != 0; });
    return app->progress.view().ping;
  }
};

TEST(ConnectSerial, ProxyModeComesUpMeasuresAndGivesTheProxyBack) {
  ConnectRig rig;
  ASSERT_TRUE(rig.app->connect()) << rig.why();
  Core::Snapshot snap = rig.app->core.snapshot();
  EXPECT_EQ(snap.state, CoreState::on);
  EXPECT_EQ(snap.mode, Mode::proxy);
  EXPECT_EQ(ConnectRig::userProxy(), (std::pair<std::string, uint32_t>{"127.0.0.1:2080", 1}));

  // The configuration the core got: written whole, under the data folder, named by an absolute
  // path.
  Result<std::string> config = readFile(rig.app->configPath());
  ASSERT_TRUE(config);
  EXPECT_NE(config->find("\"listen_port\": 2080"), std::string::npos);

  // The probe went through the core's mixed port and answered.
#ifdef _WIN32
  // Wine's WinHTTP sends a plain-http request for a numeric host to a named proxy in origin form
  // ("GET /generate_204"), which the mixed port refuses with 400; any answer counts as a
  // measurement, so only that is checked here (-1 would mean both probes failed). The real probe
  // is HTTPS and tunnels by CONNECT.
  EXPECT_GT(rig.waitPing(), 0);
#else
  EXPECT_GE(rig.waitPing(), 30);
  EXPECT_GE(rig.site.hits(), 3);                 // the subscription and two probes
#endif

  rig.app->core.Stop();
  EXPECT_EQ(rig.app->core.snapshot().state, CoreState::off);
  EXPECT_EQ(ConnectRig::userProxy(), (std::pair<std::string, uint32_t>{"1.2.3.4:8080", 0}));
}

#ifndef _WIN32
// Wine's WinHTTP sends a plain-http request for a numeric host to a named proxy in origin form,
// which the mixed port refuses (see above): the data check through the port is the Linux build's.
TEST(ConnectSerial, DataFlowsThroughTheCoreAfterOn) {
  ConnectRig rig;
  // The stand-in core's mixed port sends a request on with "Connection: close" of its own.
  std::atomic<int> relayed = 0;
  rig.site.route("/data", [&](const test::FixtureRequest& req) {
    if (req.header("Connection") == "close") ++relayed;
    test::FixtureReply r;
    r.streamBytes = uint64_t(dataCheckBytes);
    return r;
  });
  rig.app->store.update([](Settings& s) { s.Server = 1; });
  ASSERT_TRUE(rig.app->connect()) << rig.why();
  EXPECT_TRUE(test::waitUntil(
      [&] { return rig.app->health.view().phase == DataHealth::Phase::passed; }, 10s))
      << rig.why();
  EXPECT_EQ(rig.app->health.view().carrier, 1) << "the chosen server carries the traffic";
  EXPECT_GE(relayed.load(), 1) << "the check went through the core's mixed port";
}
#endif

TEST(ConnectSerial, TwoConnectsAtOnceStartOneCore) {
  ConnectRig rig;
  std::atomic<int> fetches = 0;
  rig.site.route("/sub", [&](const test::FixtureRequest&) {
    ++fetches;
    return test::FixtureReply::text(links);
  });
  rig.env.set("FAKE_CORE_RUNS", rig.dir.file("runs"));
  auto first = std::async(std::launch::async, [&] { return rig.app->connect(); });
  auto second = std::async(std::launch::async, [&] { return rig.app->connect(); });
  EXPECT_TRUE(first.get()) << rig.why();
  EXPECT_TRUE(second.get()) << rig.why();
  int ready = 0;
  for (const std::string& l : rig.app->core.log.tail(300))
    ready += l.find("sing-box started") != std::string::npos;
  EXPECT_EQ(ready, 1);
  EXPECT_EQ(rig.app->core.snapshot().state, CoreState::on);
  // Seen from outside: the subscription server was asked once and the core ran once.
  EXPECT_EQ(fetches, 1);
  EXPECT_EQ(readFile(rig.dir.file("runs")).value_or(""), "run\n");
}

// A core killed while on is started again, and meanwhile the system proxy stays the program's:
// the registry's values point at the core's port throughout.
TEST(ConnectSerial, AKilledCoreIsStartedAgainWithTheProxyKept) {
  ConnectRig rig;
  rig.env.set("FAKE_CORE_RUNS", rig.dir.file("runs"));
  rig.env.set("FAKE_CORE_CRASH_AFTER_MS", "300");
  rig.env.set("FAKE_CORE_CRASH_RUNS", "1");
  rig.env.set("FAKE_CORE_CRASH_HARD", "1");
  ASSERT_TRUE(rig.app->connect()) << rig.why();
  const std::pair<std::string, uint32_t> ours{"127.0.0.1:2080", 1};
  int samples = 0, others = 0;
  for (auto end = std::chrono::steady_clock::now() + 10s;
       std::chrono::steady_clock::now() < end && !rig.logHas("ядро VPN снова работает");
       std::this_thread::sleep_for(5ms)) {
    ++samples;
    others += ConnectRig::userProxy() != ours;
  }
  EXPECT_TRUE(rig.logHas("ядро VPN снова работает")) << rig.why();
  EXPECT_GT(samples, 20);
  EXPECT_EQ(others, 0) << "the proxy values were given back during the restart";
  EXPECT_EQ(readFile(rig.dir.file("runs")).value_or(""), "run\nrun\n");
  Core::Snapshot snap = rig.app->core.snapshot();
  EXPECT_EQ(snap.state, CoreState::on);
  EXPECT_EQ(snap.restarts, 1);
#ifdef _WIN32
  const std::string killed = "exit status 1";  // the code TerminateProcess was given
#else
  const std::string killed = "exit status 137";  // 128 + SIGKILL
#endif
  EXPECT_TRUE(rig.logHas("ядро VPN остановилось: " + killed + "; запускаем снова (1 из 3)"))
      << rig.why();

  rig.app->core.Stop();
  EXPECT_EQ(ConnectRig::userProxy(), (std::pair<std::string, uint32_t>{"1.2.3.4:8080", 0}));
}

TEST(ConnectSerial, OfflineWithASavedSubscriptionGoesOn) {
  ConnectRig rig;
  ASSERT_TRUE(rig.app->store.refresh());
  rig.app->store.update([](Settings& s) { s.SubURL = "http://127.0.0.1:1/gone"; });
  ASSERT_TRUE(rig.app->connect()) << rig.why();
  EXPECT_TRUE(rig.logHas("подписка не обновилась, используем сохранённую: "));
  EXPECT_EQ(rig.app->core.snapshot().state, CoreState::on);
}

// A connect that cannot go on is an error: the state shows the words the call returned, and no
// work shows as still under way.
TEST(ConnectSerial, AConnectThatCannotGoOnIsAnError) {
  struct Row {
    const char* name;
    bool coreInstalled;
    const char* subURL;  // nullptr: the rig's subscription server
  } rows[] = {
      {"offline without a saved subscription", true, "http://127.0.0.1:1/gone"},
      {"a core that cannot be installed", false, nullptr},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    ConnectRig rig(r.coreInstalled);
    if (r.subURL) rig.app->store.update([&](Settings& s) { s.SubURL = r.subURL; });
    Status s = rig.app->connect();
    ASSERT_FALSE(s);
    Core::Snapshot snap = rig.app->core.snapshot();
    EXPECT_EQ(snap.state, CoreState::error);
    EXPECT_EQ(snap.errText, s.error().text);
    EXPECT_FALSE(snap.errText.empty());
    EXPECT_EQ(rig.app->progress.view().busy, "");
  }
}

// The user signs out while a connect waits for its subscription: the download's result is
// dropped, no core starts and the state stays "off".
TEST(ConnectSerial, SignOutDuringTheConnectsRefreshStartsNoCore) {
  ConnectRig rig;
  rig.site.route("/sub", [](const test::FixtureRequest&) {
    test::FixtureReply r = test::FixtureReply::text(links);
    r.delay = 1500ms;
    return r;
  });
  auto connecting = std::async(std::launch::async, [&] { return rig.app->connect(); });
  test::waitUntil([&] { return rig.site.hits() > 0; });
  ASSERT_EQ(rig.site.hits(), 1);
  rig.app->signOut();

  Status s = connecting.get();
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().kind, ErrorKind::overtaken);
  EXPECT_EQ(rig.app->core.snapshot().state, CoreState::off);
  EXPECT_EQ(rig.app->core.snapshot().errText, "");
  EXPECT_FALSE(rig.logHas("sing-box started")) << rig.why();
  EXPECT_FALSE(rig.app->store.sub());
  EXPECT_FALSE(fileExists(cachePath(rig.dir.file("data"))));
  EXPECT_EQ(ConnectRig::userProxy(), (std::pair<std::string, uint32_t>{"1.2.3.4:8080", 0}));
}

// A connect's claim taken before a sign-out is void afterwards: reaching the core's start, or
// failing, it changes nothing.
TEST(ConnectSerial, AConnectOvertakenBySignOutBeforeItsStartStartsNoCore) {
  ConnectRig rig;
  ASSERT_TRUE(rig.app->store.refresh());
  Core::Ticket ticket = rig.app->core.ticket();
  rig.app->signOut();
  Status s = rig.app->core.Start(rig.app->configPath(), Mode::proxy, ticket);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().kind, ErrorKind::overtaken);
  rig.app->core.failBeforeLaunch("в подписке нет поддерживаемых серверов", ticket);
  EXPECT_EQ(rig.app->core.snapshot().state, CoreState::off);
  EXPECT_EQ(rig.app->core.snapshot().errText, "");
}

// The latency belongs to one launch at a time: a probe of an earlier launch never writes it, and
// a newer launch (or the Stop of a disconnect) starts it again at 0.
TEST(ProgressPing, BelongsToOneLaunch) {
  Progress p;
  EXPECT_EQ(p.view().ping, 0);
  p.pingFor(3);
  EXPECT_FALSE(p.setPing(2, 40)) << "an earlier launch's probe";
  EXPECT_EQ(p.view().ping, 0);
  EXPECT_TRUE(p.setPing(3, 40));
  EXPECT_EQ(p.view().ping, 40);
  p.pingFor(3);
  EXPECT_EQ(p.view().ping, 40) << "the same launch again keeps its latency";
  p.pingFor(2);
  EXPECT_EQ(p.view().ping, 40) << "an older launch changes nothing";
  p.pingFor(4);
  EXPECT_EQ(p.view().ping, 0);
  EXPECT_FALSE(p.setPing(3, -1));
  EXPECT_EQ(p.view().ping, 0);
  EXPECT_TRUE(p.setPing(4, -1));
  EXPECT_EQ(p.view().ping, -1);
}

// An App whose stand-in core runs in mode "tun" as administrator (no system proxy, no fixed
// port), served on a port of its own, for the latency probe on its own.
struct MeasureRig {
  test::TempDir dir;
  std::string config = dir.file("config.json");
  test::ServedApp served;
  App& app = served.app();

  explicit MeasureRig(std::string probeURL) : served(options(dir, std::move(probeURL))) {}
  ~MeasureRig() { app.core.Stop(); }

  static AppOptions options(const test::TempDir& dir, std::string probeURL) {
    AppOptions opts{.dataDir = dir.file("data"),
                    .findCore = [] { return test::fakeCore(); },
                    .isAdmin = [] { return true; }};
    opts.probeURL = std::move(probeURL);
    return opts;
  }

  // Starts a launch as the connect does; its generation, or -1 when it did not come up.
  int64_t launch() {
    if (!writeFileAtomic(config, test::mixedConfig(test::freePort()))) return -1;
    if (!app.core.Start(config, Mode::tun)) return -1;
    Core::Snapshot up = app.core.snapshot();
    if (up.state != CoreState::on) return -1;
    app.progress.pingFor(up.launch);
    return up.launch;
  }

  int failuresLogged() {
    int failures = 0;
    for (const std::string& l : app.core.log.tail(50))
      failures += l.starts_with("проверка соединения: ");
    return failures;
  }
};

// A reason to doubt the connection (the system woke, the network changed) is noted in the
// connection's log while it is on, and not at all without a connection.
TEST(Doubt, IsNotedWhileConnected) {
  MeasureRig rig("http://127.0.0.1:1/generate_204");
  rig.app.doubt("сеть изменилась");
  ASSERT_GE(rig.launch(), 0);
  rig.app.doubt("система вышла из сна");
  std::vector<std::string> noted;
  for (const std::string& l : rig.app.core.log.tail(50)) {
    if (l.ends_with(": проверяем соединение")) noted.push_back(l);
  }
  EXPECT_EQ(noted, std::vector<std::string>{"система вышла из сна: проверяем соединение"});
}

TEST(Measure, BothProbesFailingStoreMinusOneAndLogTwice) {
  MeasureRig rig("http://127.0.0.1:1/generate_204");  // nothing listens there
  int64_t launch = rig.launch();
  ASSERT_GE(launch, 0);
  rig.app.measure(launch);
  EXPECT_EQ(rig.app.progress.view().ping, -1);
  EXPECT_EQ(rig.failuresLogged(), 2);
}

#ifndef _WIN32
// In mode "tun" the probe goes straight to its host, past the proxy the environment names: the TUN
// interface carries it. Run in a network namespace with only its loopback, where the probe's
// address cannot be reached and the environment's proxy is a probe server that would answer.
TEST(Measure, ModeTunProbesPastTheEnvironmentsProxy) {
  ASSERT_TRUE(test::namespaceToolsPresent());
  Result<std::unique_ptr<test::Netns>> ns = test::Netns::create("probe");
  ASSERT_TRUE(ns) << ns.error().text;
  MeasureRig rig("http://198.18.0.9/generate_204");
  int64_t launch = rig.launch();
  ASSERT_GE(launch, 0);
  int proxied = -1;
  Status inside = (*ns)->within([&] {
    test::FixtureServer proxy;  // listening inside
    proxy.fallback([](const test::FixtureRequest&) {
      test::FixtureReply r = test::FixtureReply::text("", 204);
      r.delay = 30ms;
      return r;
    });
    test::EnvGuard env;
    std::string at = "127.0.0.1:" + std::to_string(proxy.port());
    for (const char* name : {"HTTP_PROXY", "HTTPS_PROXY", "http_proxy", "https_proxy"}) {
      env.set(name, at);
    }
    env.set("NO_PROXY", "localhost");
    env.set("no_proxy", "localhost");
    rig.app.measure(launch);
    proxied = proxy.hits();
  });
  ASSERT_TRUE(inside) << inside.error().text;
  EXPECT_EQ(proxied, 0) << "the probe went through the environment's proxy";
  EXPECT_EQ(rig.app.progress.view().ping, -1);
  EXPECT_EQ(rig.failuresLogged(), 2);
}
#endif

// Lets go of held probe answers when told to, or at the latest when it goes.
struct ProbeRelease {
  std::promise<void> promise;
  std::shared_future<void> future = promise.get_future().share();
  bool done = false;
  void operator()() {
    if (!std::exchange(done, true)) promise.set_value();
  }
  ~ProbeRelease() { (*this)(); }
};

// The probe of a launch that has ended writes nothing, even when its answers come after a newer
// launch was measured: the ping the page shows is always the current launch's. The probe server
// holds the first probe of the first launch until that launch has ended; from then on its answers
// break off, so that a write of that launch would show -1.
TEST(Measure, AProbeOfAnEndedLaunchWritesNothing) {
  enum class End { disconnect, newerLaunch };
  for (End end : {End::disconnect, End::newerLaunch}) {
    SCOPED_TRACE(end == End::disconnect ? "disconnect" : "newer launch");
    std::atomic<int> probes = 0;
    test::FixtureServer site;
    MeasureRig rig(site.url("/generate_204"));
    ProbeRelease release;  // before the rig goes, whose end waits for the probe
    site.route("/generate_204", [&probes, held = release.future](const test::FixtureRequest&) {
      if (probes++ == 0) held.wait();
      if (held.wait_for(0s) == std::future_status::ready) {
        test::FixtureReply broken = test::FixtureReply::text("0123456789");
        broken.missing = 10;
        return broken;
      }
      test::FixtureReply r = test::FixtureReply::text("", 204);
      r.delay = 30ms;  // a loopback answer in no time would count as 0 ms
      return r;
    });
    int64_t first = rig.launch();
    ASSERT_GE(first, 0);
    ASSERT_TRUE(rig.app.tasks.spawn([&rig, first] { rig.app.measure(first); }));
    ASSERT_TRUE(test::waitUntil([&] { return probes > 0; })) << "the first probe never came";

    int64_t shown = 0;
    if (end == End::disconnect) {
      auto off = rig.served.call("POST", "/api/disconnect", "{}");
      ASSERT_TRUE(off && off->status == 200);
    } else {
      rig.app.core.Stop();
      int64_t second = rig.launch();
      ASSERT_GT(second, first);
      rig.app.measure(second);
      shown = rig.app.progress.view().ping;
      EXPECT_GE(shown, 30);
    }
    EXPECT_EQ(rig.app.progress.view().ping, shown);
    release();
    rig.app.tasks.wait();
    EXPECT_EQ(probes.load(), end == End::disconnect ? 2 : 4)
        << "the first launch's probes all went out";
    EXPECT_EQ(rig.app.progress.view().ping, shown);
  }
}

}  // namespace
}  // namespace murn
