// The automatic choice ends on a server that carries data, with the real core on loopback: the
// real core serves as the tunnel servers (tests/support/tunnel_servers.h), and a relay in front of
// a server lets each connection carry its first 16 KiB from server to client and then holds it,
// as a filter on the path does. The program runs in-process in mode "proxy" on the fixed port
// 2080 (hence Serial), its data check and downloads served by a fixture on 127.0.0.1 that the
// server core reaches. The core's URL test cannot reach its probe here, so it measures nothing and
// stays on the first server: the program's own checks have to find the one that works.
#include <gtest/gtest.h>

#include "support/other_platform.h"

#ifndef _WIN32
#include <iostream>

#include "app/app.h"
#include "os/http_client.h"
#include "support/env_guard.h"
#include "support/fake_core.h"
#include "support/fixture_server.h"
#include "support/holding_relay.h"
#include "support/real_core.h"
#include "support/temp_dir.h"
#include "support/tunnel_servers.h"
#include "support/wait.h"
#endif

namespace murn {
namespace {

#ifdef _WIN32
TEST(AutoChoiceRealSerial, EndsOnTheServerThatCarriesData) {
  SKIP_ON_THIS_PLATFORM("the real tunnel servers run natively only");
}
#else

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
constexpr int64_t heldAfter = 16 * 1024;
constexpr uint64_t downloadBytes = 1u << 20;

// `link` with its server's port replaced by `port`.
std::string linkThroughPort(std::string link, int port) {
  size_t at = link.find("@127.0.0.1:");
  if (at == std::string::npos) return link;
  size_t from = at + std::string("@127.0.0.1:").size();
  size_t end = link.find_first_not_of("0123456789", from);
  return link.replace(from, end - from, std::to_string(port));
}

std::string linkNamed(std::string link, const std::string& name) {
  return link.substr(0, link.find('#')) + "#" + name;
}

class AutoChoiceRealSerial : public ::testing::Test {
 protected:
  void SetUp() override {
    Result<std::string> core = test::realCore();
    ASSERT_TRUE(core) << core.error().text;
    core_ = *core;
    Result<std::unique_ptr<test::TunnelServers> > servers =
        test::TunnelServers::start(core_, dir_.path());
    ASSERT_TRUE(servers) << servers.error().text;
    servers_ = std::move(*servers);
    env_.set("LOCALAPPDATA", dir_.file("local"));
    env_.set("XDG_CONFIG_HOME", dir_.file("config"));
    site_.route("/data", [](const test::FixtureRequest&) {
      test::FixtureReply r;
      r.streamBytes = uint64_t(dataCheckBytes);
      return r;
    });
    site_.route("/big", [](const test::FixtureRequest&) {
      test::FixtureReply r;
      r.streamBytes = downloadBytes;
      return r;
    });
  }

  void TearDown() override {
    if (app_) app_->core.Stop();
    app_.reset();
  }

  // The server link of inbound `i` of the tunnel servers.
  std::string link(int i) const { return servers_->links()[size_t(i)]; }
  // A relay in front of inbound `i`, holding after `hold` bytes (-1: never).
  test::HoldingRelay& relay(int i, int64_t hold) {
    std::string l = link(i);
    size_t from = l.find("@127.0.0.1:") + std::string("@127.0.0.1:").size();
    int port = std::stoi(l.substr(from));
    Result<std::unique_ptr<test::HoldingRelay> > r =
        test::HoldingRelay::start("127.0.0.1", port, hold);
    EXPECT_TRUE(r) << r.error().text;
    relays_.push_back(std::move(*r));
    return *relays_.back();
  }

  // Starts the program with these links, the server index `server` and mode "proxy".
  void startApp(std::vector<std::string> links, int64_t server) {
    std::string body;
    for (const std::string& l : links) body += l + "\n";
    site_.route("/sub",
                [body](const test::FixtureRequest&) { return test::FixtureReply::text(body); });
    AppOptions opts{.siteBase = site_.origin(), .dataDir = dir_.file("data")};
    opts.findCore = [core = core_] { return core; };
    opts.probeURL = viaServer("/data");
    opts.dataCheckURL = viaServer("/data");
    opts.dataRetry = 1s;
    app_ = std::make_unique<App>(std::move(opts));
    app_->store.update([&](Settings& s) {
      s.SubURL = site_.url("/sub");
      s.Server = server;
      s.Mode = Mode::proxy;
    });
  }

  // Connects; the time from "on" to the first check that ended in `want` (-1 ms: none in 30 s).
  std::chrono::milliseconds connectUntil(DataHealth::Phase want) {
    EXPECT_TRUE(app_->connect()) << why();
    EXPECT_EQ(app_->core.snapshot().state, CoreState::on) << why();
    Clock::time_point on = Clock::now();
    if (!test::waitUntil([&] { return app_->health.view().phase == want; }, 30s, 20ms)) {
      return -1ms;
    }
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - on);
  }

  // A download of 1 MiB through the program's port; the bytes that came.
  int64_t download(std::chrono::milliseconds limit = 20s) {
    HttpRequest req;
    req.url = viaServer("/big");
    req.proxy = "127.0.0.1:2080";
    req.timeout = limit;
    req.stallLimit = 5s;
    int64_t got = 0;
    req.onChunk = [&got](std::string_view, int64_t received, int64_t) {
      got = received;
      return true;
    };
    HttpClient client;
    (void)client.send(req);
    return got;
  }

  // The fixture's address by the name that the core hands to the server.
  std::string viaServer(const std::string& path) const {
    return "http://localhost:" + std::to_string(site_.port()) + path;
  }

  OJson state() {
    App::StateParts p = app_->stateParts();
    return parseJson(p.before + *p.sub + p.after).value_or(OJson());
  }

  std::string why() {
    std::string all = app_->core.snapshot().errText + "\n";
    for (const std::string& l : app_->core.log.tail(30)) all += l + "\n";
    return all;
  }

  test::TempDir dir_;
  test::EnvGuard env_;
  test::FixtureServer site_;
  std::string core_;
  std::unique_ptr<test::TunnelServers> servers_;
  std::vector<std::unique_ptr<test::HoldingRelay> > relays_;
  std::unique_ptr<App> app_;
};

TEST_F(AutoChoiceRealSerial, EndsOnTheServerThatCarriesData) {
  // A held server first, a closed port second, a clean server last.
  std::string held = linkNamed(linkThroughPort(link(0), relay(0, heldAfter).port()), "Задержанный");
  std::string closed = linkNamed(linkThroughPort(link(1), test::freePort()), "Закрытый");
  std::string clean = linkNamed(link(1), "Чистый");
  startApp({held, closed, clean}, -1);
  constexpr int rounds = 20;
  int carried = 0;
  for (int i = 0; i < rounds; ++i) {
    SCOPED_TRACE("connect " + std::to_string(i + 1));
    std::chrono::milliseconds took = connectUntil(DataHealth::Phase::passed);
    ASSERT_GE(took.count(), 0) << why();
    OJson s = state();
    EXPECT_EQ(s["check"], "passed");
    EXPECT_EQ(s["carrier"], 2) << why();
    int64_t got = download();
    carried += got == int64_t(downloadBytes);
    EXPECT_EQ(got, int64_t(downloadBytes)) << why();
    std::cout << "connect " << i + 1 << ": \"on\" to a server that carries data in " << took.count()
              << " ms\n";
    app_->core.Stop();
  }
  EXPECT_EQ(carried, rounds);
}

TEST_F(AutoChoiceRealSerial, CleanServersAreConfirmedAtOnce) {
  startApp({linkNamed(link(0), "Первый"), linkNamed(link(2), "Второй")}, -1);
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE("connect " + std::to_string(i + 1));
    std::chrono::milliseconds took = connectUntil(DataHealth::Phase::passed);
    ASSERT_GE(took.count(), 0) << why();
    EXPECT_GE(app_->health.view().carrier, 0) << why();
    std::cout << "clean servers, connect " << i + 1 << ": \"on\" to a passed check in "
              << took.count() << " ms\n";
    app_->core.Stop();
  }
}

TEST_F(AutoChoiceRealSerial, TrafficMovesOffAServerThatStartsToHold) {
  test::HoldingRelay& first = relay(0, -1);
  test::HoldingRelay& second = relay(2, -1);
  startApp({linkNamed(linkThroughPort(link(0), first.port()), "Первый"),
            linkNamed(linkThroughPort(link(2), second.port()), "Второй")},
           -1);
  ASSERT_GE(connectUntil(DataHealth::Phase::passed).count(), 0) << why();
  int64_t was = app_->health.view().carrier;
  ASSERT_GE(was, 0) << why();
  ASSERT_EQ(download(), int64_t(downloadBytes)) << why();

  // The carrier starts to hold every connection, those open now too.
  (was == 0 ? first : second).hold(heldAfter);
  Clock::time_point held = Clock::now();
  bool moved = false;
  while (!moved && Clock::now() - held < 40s) moved = download(10s) == int64_t(downloadBytes);
  auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - held);
  EXPECT_TRUE(moved) << why();
  EXPECT_EQ(app_->health.view().carrier, 1 - was) << why();
  EXPECT_EQ(state()["check"], "passed");
  std::cout << "a server that started to hold: traffic through the other one after " << took.count()
            << " ms\n";
}

TEST_F(AutoChoiceRealSerial, NoServerThatCarriesDataIsSaidSo) {
  startApp({linkNamed(linkThroughPort(link(0), relay(0, heldAfter).port()), "Задержанный"),
            linkNamed(linkThroughPort(link(1), test::freePort()), "Закрытый")},
           -1);
  ASSERT_GE(connectUntil(DataHealth::Phase::failed).count(), 0) << why();
  OJson s = state();
  EXPECT_EQ(s["check"], "failed");
  EXPECT_EQ(s["carrier"], -1);
  EXPECT_EQ(s["state"], "on") << "the connection stays up for the next checks";
  // The next retry has nobody left to try: it says so again without a switch.
  test::waitUntil([&] { return app_->health.view().phase == DataHealth::Phase::switching; }, 6s,
                  20ms);
  EXPECT_NE(app_->health.view().phase, DataHealth::Phase::switching) << why();
}

TEST_F(AutoChoiceRealSerial, AChosenServerThatHoldsStaysChosen) {
  std::string held = linkNamed(linkThroughPort(link(0), relay(0, heldAfter).port()), "Задержанный");
  startApp({held, linkNamed(link(1), "Чистый")}, 0);
  std::chrono::milliseconds took = connectUntil(DataHealth::Phase::failed);
  ASSERT_GE(took.count(), 0) << why();
  OJson s = state();
  EXPECT_EQ(s["check"], "failed");
  EXPECT_EQ(s["carrier"], 0);
  EXPECT_EQ(s["settings"]["server"], 0) << "the user's choice is kept";
  EXPECT_EQ(s["flowedAgo"], -1);
  std::cout << "a chosen server that holds: shown as such " << took.count() << " ms after \"on\"\n";
}

#endif

}  // namespace
}  // namespace murn
