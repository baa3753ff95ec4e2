// The connect sequence with the stand-in core on the real mixed port, a fixture subscription and a
// fixture probe, the system proxy in the real registry (the POSIX hive, or Wine's).
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "app/app.h"
#include "data_files.h"
#include "os/files.h"
#include "os/registry.h"
#include "support/env_guard.h"
#include "support/fake_core.h"
#include "support/fixture_server.h"
#include "support/temp_dir.h"
#include "support/wait.h"
#include "desktop/system_proxy.h"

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
    site.route("/sub",
               [](const test::FixtureRequest&) { return test::FixtureReply::text(links); });
    // A real probe crosses the internet; a loopback answer must take time too, or it counts as 0
    // ms.
    site.route("/generate_204", [](const test::FixtureRequest&) {
      test::FixtureReply r = test::FixtureReply::text("", 204);
      r.delay = 30ms;
      return r;
    });
    AppOptions opts{.siteBase = site.origin(), .dataDir = dir.file("data")};
    opts.probeURL = site.url("/generate_204");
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
    for (int i = 0; i < 200; ++i) {
      if (int64_t ping = app->progress.view().ping; ping != 0) return ping;
      std::this_thread::sleep_for(50ms);
    }
    return 0;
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
  EXPECT_GE(rig.site.hits(), 3);  // the subscription and two probes
#endif

  rig.app->core.Stop();
  EXPECT_EQ(rig.app->core.snapshot().state, CoreState::off);
  EXPECT_EQ(ConnectRig::userProxy(), (std::pair<std::string, uint32_t>{"1.2.3.4:8080", 0}));
}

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

TEST(Measure, BothProbesFailingStoreMinusOneAndLogTwice) {
  test::TempDir dir;
  AppOptions opts{.dataDir = dir.path()};
  opts.probeURL = "http://127.0.0.1:1/generate_204";  // nothing listens there
  App app(std::move(opts));
  app.measure();
  EXPECT_EQ(app.progress.view().ping, -1);
  int failures = 0;
  for (const std::string& l : app.core.log.tail(10))
    failures += l.starts_with("проверка соединения: ");
  EXPECT_EQ(failures, 2);
}

}  // namespace
}  // namespace murn
