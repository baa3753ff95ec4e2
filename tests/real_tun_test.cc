// Mode "tun" ("Весь трафик") carrying real traffic: the program, started as an ordinary user in a
// network namespace of its own, asks for administrator rights through pkexec, its helper runs the
// real core as root, and curl in the same namespace reaches sites in a second namespace through
// the interface "MURN" and the real tunnel servers there (tests/support/tun_rig.h). The sites
// answer with the address that asked: the server core's 198.18.0.2 through the tunnel, the
// client's own 198.18.0.1 directly. Each test has namespaces of its own, so the fixed ports are
// private to it and tests may run side by side.
#include <gtest/gtest.h>

#include "support/other_platform.h"

#ifndef _WIN32
#include <functional>
#include <iostream>
#include <optional>
#include <thread>

#include "support/real_core.h"
#include "support/tun_rig.h"
#include "support/wait.h"
#endif

namespace murn {
namespace {

#ifdef _WIN32
TEST(RealTun, CarriesTrafficThroughTheHelper) {
  SKIP_ON_THIS_PLATFORM("mode \"tun\" needs the Linux TUN driver; Wine has none");
}
#else

using namespace std::chrono_literals;
using test::clientAddr;
using test::ruSiteAddr;
using test::serverAddr;
using test::siteAddr;

const std::string siteByName = std::string(test::siteName) + ":80:" + siteAddr;
const std::string ruSiteByName = std::string(test::ruSiteName) + ":80:" + ruSiteAddr;

class RealTun : public ::testing::Test {
 protected:
  void SetUp() override {
    Result<std::string> core = test::realCore();
    ASSERT_TRUE(core) << core.error().text;
    Result<std::unique_ptr<test::TunRig> > built = test::TunRig::build(*core);
    ASSERT_TRUE(built) << built.error().text;
    rig_ = std::move(*built);
    Status started = rig_->startProgram();
    ASSERT_TRUE(started) << started.error().text;
  }

  void TearDown() override {
    if (!rig_) return;
    for (const std::string& line : rig_->programLines()) {
      EXPECT_EQ(line.find("Sanitizer"), std::string::npos) << line;
      EXPECT_EQ(line.find("runtime error:"), std::string::npos) << line;
    }
  }

  // Connects with the given settings and waits for "on".
  void connect(int server, bool ruDirect, const std::string& mode = "tun") {
    Status set = rig_->configure(mode, server, ruDirect);
    ASSERT_TRUE(set) << set.error().text;
    test::ApiReply r = rig_->api("POST", "/api/connect");
    ASSERT_EQ(r.status, 200) << r.body;
    OJson s = rig_->waitForState("on", 60s);
    ASSERT_EQ(s.value("state", ""), "on") << rig_->describe();
    ASSERT_EQ(s.value("connMode", ""), mode);
  }

  // Kills the core and waits until `seen` reports the server core's address again: the time
  // that took, or none after 20 s.
  std::optional<std::chrono::milliseconds> killedCoreToTraffic(
      const std::function<std::string()>& seen) {
    auto killed = std::chrono::steady_clock::now();
    EXPECT_GE(rig_->killCore(), 1);
    // The killed core's own connection breaks with it: what is asked from here on must find a
    // core again.
    while (std::chrono::steady_clock::now() - killed < 20s) {
      if (seen() == serverAddr) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - killed);
      }
      std::this_thread::sleep_for(50ms);
    }
    return std::nullopt;
  }

  // What the site at `host` saw as the address that asked.
  std::string seenBy(const std::string& host, const std::string& resolve = "") {
    Result<std::string> body = rig_->fetch(host, "/", resolve);
    return body ? *body : "(" + body.error().text + ")";
  }

  // Lines of the server core about connections of `tag` to the plain site.
  size_t crossings(const char* tag) {
    return rig_->servers().crossings(tag, std::string(siteAddr) + ":80").size();
  }

  std::unique_ptr<test::TunRig> rig_;
};

TEST_F(RealTun, CarriesTrafficThroughTheHelper) {
  ASSERT_EQ(seenBy(siteAddr), clientAddr) << "before connecting the site is reached directly";
  ASSERT_NO_FATAL_FAILURE(connect(0, false));
  EXPECT_EQ(rig_->helperStarts(), 1) << "the core runs through the elevated helper";
  EXPECT_NE(rig_->tunAddresses().find("inet 172.23.199.1/30"), std::string::npos)
      << rig_->tunAddresses();

  EXPECT_EQ(seenBy(siteAddr), serverAddr) << rig_->describe();
  EXPECT_EQ(seenBy(test::siteName, siteByName), serverAddr) << rig_->describe();
  EXPECT_TRUE(test::waitUntil([&] { return crossings("reality-in") >= 2; }, 5s, 50ms))
      << rig_->describe();
}

TEST_F(RealTun, TunnelHoldsThirtySecondsOfTraffic) {
  // The servers' own address is routed past the interface: otherwise the tunnel would carry
  // itself and break down.
  ASSERT_NO_FATAL_FAILURE(connect(1, false));
  std::string toServer = rig_->client().ipText({"route", "get", serverAddr});
  std::string toSite = rig_->client().ipText({"route", "get", siteAddr});
  EXPECT_NE(toServer.find("dev eth0"), std::string::npos) << toServer;
  EXPECT_NE(toSite.find("dev MURN"), std::string::npos) << toSite;
  int fetched = 0, wrong = 0;
  std::string lastWrong;
  for (auto end = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < end;
       std::this_thread::sleep_for(250ms)) {
    std::string seen = seenBy(siteAddr);
    if (seen == serverAddr) {
      ++fetched;
    } else {
      ++wrong;
      lastWrong = seen;
    }
  }
  EXPECT_EQ(wrong, 0) << lastWrong << "\n" << rig_->describe();
  EXPECT_GE(fetched, 20);
  EXPECT_EQ(rig_->state().value("state", ""), "on") << rig_->describe();
  EXPECT_TRUE(test::waitUntil([&] { return crossings("grpc-in") >= size_t(fetched); }, 5s, 50ms))
      << crossings("grpc-in") << " of " << fetched << "\n"
      << rig_->describe();
  EXPECT_EQ(crossings("reality-in"), 0u);
}

TEST_F(RealTun, RussianSiteGoesDirectly) {
  ASSERT_NO_FATAL_FAILURE(connect(0, true));
  // The name comes from curl's Host header, which the core's sniffing reads.
  EXPECT_EQ(seenBy(test::ruSiteName, ruSiteByName), clientAddr) << rig_->describe();
  EXPECT_EQ(seenBy(test::siteName, siteByName), serverAddr) << rig_->describe();
  EXPECT_TRUE(rig_->servers().crossings("reality-in", std::string(ruSiteAddr) + ":80").empty());
}

TEST_F(RealTun, AutomaticChoiceCarriesTraffic) {
  // The automatic choice's probe address cannot be reached from the namespaces: every test of it
  // fails, and the core stays with a server of its own choosing.
  ASSERT_NO_FATAL_FAILURE(connect(-1, false));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(seenBy(siteAddr), serverAddr) << rig_->describe();
  EXPECT_TRUE(test::waitUntil([&] { return crossings("reality-in") + crossings("grpc-in") >= 3; },
                              5s, 50ms))
      << rig_->describe();
  std::cout << "automatic choice carried the traffic through: reality-in "
            << crossings("reality-in") << ", grpc-in " << crossings("grpc-in") << "\n";
}

TEST_F(RealTun, DisconnectRemovesTheInterfaceAndItsRoutes) {
  std::string before = rig_->rulesAndRoutes();
  ASSERT_NO_FATAL_FAILURE(connect(0, false));
  EXPECT_TRUE(rig_->tunPresent());
  EXPECT_NE(rig_->rulesAndRoutes(), before);

  test::ApiReply off = rig_->api("POST", "/api/disconnect");
  ASSERT_EQ(off.status, 200) << off.body;
  EXPECT_TRUE(test::waitUntil(
      [&] { return !rig_->tunPresent() && rig_->rulesAndRoutes() == before; }, 2s, 50ms))
      << "before:\n"
      << before << "after:\n"
      << rig_->rulesAndRoutes();
  EXPECT_EQ(rig_->waitForState("off", 10s).value("state", ""), "off");
  EXPECT_EQ(seenBy(siteAddr), clientAddr) << "after the disconnect the site is reached directly";
}

TEST_F(RealTun, KilledProgramLeavesNoCoreBehind) {
  std::string before = rig_->rulesAndRoutes();
  ASSERT_NO_FATAL_FAILURE(connect(0, false));
  ASSERT_EQ(seenBy(siteAddr), serverAddr);
  rig_->killProgram();
  // The helper sees its link break and ends the core, which takes its interface along.
  EXPECT_TRUE(test::waitUntil([&] { return !rig_->tunPresent(); }, 3s, 50ms)) << rig_->describe();
  EXPECT_TRUE(test::waitUntil([&] { return rig_->rulesAndRoutes() == before; }, 3s, 50ms))
      << "before:\n"
      << before << "after:\n"
      << rig_->rulesAndRoutes();
  EXPECT_TRUE(test::waitUntil([&] { return rig_->client().pids().empty(); }, 5s, 50ms))
      << "still running in the client namespace: " << rig_->client().pids().size() << " processes\n"
      << rig_->describe();
  EXPECT_EQ(seenBy(siteAddr), clientAddr);
}

// A core killed while on is started again through the helper that is elevated already: the
// interface and routes come back and traffic flows again with no action, and no second
// elevation is asked for.
TEST_F(RealTun, AKilledCoreIsStartedAgainAndTrafficFlows) {
  ASSERT_NO_FATAL_FAILURE(connect(0, false));
  ASSERT_EQ(seenBy(siteAddr), serverAddr) << rig_->describe();
  auto took = killedCoreToTraffic([&] {
    Result<std::string> body = rig_->fetch(siteAddr, "/", "", 1s);
    return body ? *body : "";
  });
  ASSERT_TRUE(took) << rig_->describe();
  std::cout << "mode tun: killed core to traffic in " << took->count() << " ms\n";
  EXPECT_LE(*took, 3s);
  EXPECT_EQ(rig_->state().value("state", ""), "on") << rig_->describe();
  EXPECT_EQ(rig_->helperStarts(), 1) << "a restart asked for elevation again";
  EXPECT_TRUE(rig_->tunPresent());
  EXPECT_NE(rig_->describe().find("запускаем снова (1 из 3)"), std::string::npos)
      << rig_->describe();
}

// The same in mode "proxy": the core's mixed port carries traffic again with no action.
TEST_F(RealTun, AKilledCoreInProxyModeIsStartedAgain) {
  ASSERT_NO_FATAL_FAILURE(connect(0, false, "proxy"));
  Result<std::string> before = rig_->fetchViaProxy(siteAddr);
  ASSERT_TRUE(before) << before.error().text;
  ASSERT_EQ(*before, serverAddr);
  auto took = killedCoreToTraffic([&] {
    Result<std::string> body = rig_->fetchViaProxy(siteAddr, 1s);
    return body ? *body : "";
  });
  ASSERT_TRUE(took) << rig_->describe();
  std::cout << "mode proxy: killed core to traffic in " << took->count() << " ms\n";
  EXPECT_LE(*took, 3s);
  EXPECT_EQ(rig_->state().value("state", ""), "on") << rig_->describe();
  EXPECT_EQ(rig_->helperStarts(), 0);
}

// A program that runs as root starts the core itself, and its disconnect takes the core's routing
// rules away as the helper's does.
TEST_F(RealTun, ElevatedProgramRunsTheCoreItself) {
  rig_.reset();
  Result<std::string> core = test::realCore();
  ASSERT_TRUE(core) << core.error().text;
  Result<std::unique_ptr<test::TunRig> > built = test::TunRig::build(*core);
  ASSERT_TRUE(built) << built.error().text;
  rig_ = std::move(*built);
  Status started = rig_->startProgram(true);
  ASSERT_TRUE(started) << started.error().text;

  std::string before = rig_->rulesAndRoutes();
  ASSERT_NO_FATAL_FAILURE(connect(0, false));
  EXPECT_EQ(rig_->helperStarts(), 0);
  EXPECT_EQ(seenBy(siteAddr), serverAddr) << rig_->describe();
  ASSERT_EQ(rig_->api("POST", "/api/disconnect").status, 200);
  EXPECT_TRUE(test::waitUntil(
      [&] { return !rig_->tunPresent() && rig_->rulesAndRoutes() == before; }, 2s, 50ms))
      << "before:\n"
      << before << "after:\n"
      << rig_->rulesAndRoutes();
  EXPECT_EQ(seenBy(siteAddr), clientAddr);
}

TEST_F(RealTun, TakenAddressMovesToTheNextFreeNetwork) {
  // Another interface of "client" gets each address in turn, on top of the ones before.
  ASSERT_TRUE(
      rig_->client().ip({"link", "add", "taken0", "type", "veth", "peer", "name", "taken1"}));
  ASSERT_TRUE(rig_->client().ip({"link", "set", "taken0", "up"}));
  struct Row {
    const char* taken;
    const char* chosen;
  };
  // 172.19.0.1/30 is in no candidate's network: the first one stays free. The first candidate
  // itself moves the choice on to the second.
  for (const Row& r :
       {Row{"172.19.0.1/30", "172.23.199.1/30"}, Row{"172.23.199.1/30", "10.233.79.1/30"}}) {
    SCOPED_TRACE(r.taken);
    ASSERT_TRUE(rig_->client().ip({"addr", "add", r.taken, "dev", "taken0"}));
    ASSERT_NO_FATAL_FAILURE(connect(0, false));
    EXPECT_NE(rig_->tunAddresses().find(std::string("inet ") + r.chosen), std::string::npos)
        << rig_->tunAddresses();
    EXPECT_EQ(seenBy(siteAddr), serverAddr) << rig_->describe();
    ASSERT_EQ(rig_->api("POST", "/api/disconnect").status, 200);
    ASSERT_EQ(rig_->waitForState("off", 10s).value("state", ""), "off");
    ASSERT_TRUE(test::waitUntil([&] { return !rig_->tunPresent(); }, 3s, 50ms));
  }
}

#endif

}  // namespace
}  // namespace murn
