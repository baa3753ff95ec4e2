// The program against Xray-core, the server most providers run, with the real core as the client:
// a node with one inbound for each kind the panels offer and a subscription served the way panels
// serve it, in network namespaces of the test's own (tests/support/xray_rig.h). Every server the
// program lists must carry a page: the site sees the node's address, and Xray names the inbound
// behind that server's link. The links the core cannot follow are left out with the reason the page
// shows; the provider's notices are no servers; the panel's announcement, pages and refresh
// interval come through; and the program tells the panel which device asks. Each test has
// namespaces of its own, so the fixed ports are private to it and tests may run side by side.
#include <gtest/gtest.h>

#include "support/other_platform.h"

#ifndef _WIN32
#include <algorithm>

#include "support/real_core.h"
#include "support/wait.h"
#include "support/xray_rig.h"
#endif

namespace murn {
namespace {

#ifdef _WIN32
TEST(RealXray, EveryListedServerCarriesTraffic) {
  SKIP_ON_THIS_PLATFORM("the Xray node runs in Linux network namespaces");
}
#else

using namespace std::chrono_literals;

const std::string xraySiteDestination = std::string(test::siteAddr) + ":80";

class RealXray : public ::testing::Test {
 protected:
  void SetUp() override {
    Result<std::string> core = test::realCore();
    ASSERT_TRUE(core) << core.error().text;
    Result<std::string> xray = test::xrayBinary();
    ASSERT_TRUE(xray) << xray.error().text;
    Result<std::unique_ptr<test::XrayRig> > built = test::XrayRig::build(*core, *xray);
    ASSERT_TRUE(built) << built.error().text;
    rig_ = std::move(*built);
  }

  void TearDown() override {
    if (!rig_) return;
    for (const std::string& line : rig_->program().lines()) {
      EXPECT_EQ(line.find("Sanitizer"), std::string::npos) << line;
      EXPECT_EQ(line.find("runtime error:"), std::string::npos) << line;
    }
  }

  test::NetnsProgram& program() { return rig_->program(); }

  void paste() {
    Status pasted = rig_->paste();
    ASSERT_TRUE(pasted) << pasted.error().text;
  }

  // The state's subscription member; an empty object when there is none.
  static OJson subOf(const OJson& state) {
    return state.contains("sub") && state["sub"].is_object() ? state["sub"] : OJson::object();
  }

  // The names of the node's links that the program keeps, in the subscription's order.
  std::vector<std::string> keptNames() {
    std::vector<std::string> out;
    for (const test::NodeLink& l : rig_->node().links())
      if (l.leftOut.empty()) out.push_back(l.name);
    return out;
  }

  // The names of the servers in the state's subscription.
  static std::vector<std::string> listedNames(const OJson& state) {
    std::vector<std::string> out;
    OJson sub = subOf(state);
    if (!sub.contains("servers") || !sub["servers"].is_array()) return out;
    for (const OJson& s : sub["servers"]) out.push_back(s.value("name", ""));
    return out;
  }

  // Sets server `index` (-1: the automatic choice) in mode "proxy", connects and waits for "on".
  void connectTo(int index) {
    test::ApiReply set = program().api("POST", "/api/settings",
                                       compactJson(OJson{{"server", index}, {"mode", "proxy"}}));
    ASSERT_EQ(set.status, 200) << set.body;
    test::ApiReply on = program().api("POST", "/api/connect");
    ASSERT_EQ(on.status, 200) << on.body << "\n" << rig_->describe();
    OJson s = program().waitForState("on", 20s);
    ASSERT_EQ(s.value("state", ""), "on") << rig_->describe();
    ASSERT_EQ(s.value("connMode", ""), "proxy");
  }

  void disconnect() {
    EXPECT_EQ(program().api("POST", "/api/disconnect").status, 200);
    EXPECT_EQ(program().waitForState("off", 10s).value("state", ""), "off") << rig_->describe();
  }

  // Connects through server `index`, made from `link`: the site sees the node, and Xray carried
  // the page on the link's inbound.
  void carries(int index, const test::NodeLink& link) {
    size_t before = rig_->node().accepted(link.inbound, xraySiteDestination).size();
    ASSERT_NO_FATAL_FAILURE(connectTo(index));
    Result<std::string> seen = rig_->fetchSite();
    EXPECT_EQ(seen ? *seen : "(" + seen.error().text + ")", test::serverAddr) << link.link << "\n"
                                                                              << rig_->describe();
    EXPECT_TRUE(test::waitUntil(
        [&] { return rig_->node().accepted(link.inbound, xraySiteDestination).size() > before; },
        3s, 50ms))
        << "Xray logged no connection of " << link.inbound << " to the site";
  }

  // The lines of all kept inbounds that took a connection to the site.
  size_t keptCrossings() {
    std::vector<std::string> inbounds;
    for (const test::NodeLink& l : rig_->node().links())
      if (l.leftOut.empty() && std::ranges::find(inbounds, l.inbound) == inbounds.end())
        inbounds.push_back(l.inbound);
    size_t n = 0;
    for (const std::string& tag : inbounds)
      n += rig_->node().accepted(tag, xraySiteDestination).size();
    return n;
  }

  std::unique_ptr<test::XrayRig> rig_;
};

TEST_F(RealXray, EveryListedServerCarriesTraffic) {
  Result<std::string> direct = rig_->fetchSiteDirectly();
  ASSERT_EQ(direct ? *direct : direct.error().text, test::clientAddr)
      << "before connecting the site is reached directly";
  ASSERT_NO_FATAL_FAILURE(paste());
  OJson state = program().state();
  std::vector<std::string> listed = listedNames(state);
  EXPECT_EQ(listed, keptNames()) << compactJson(subOf(state));

  for (size_t i = 0; i < listed.size(); ++i) {
    SCOPED_TRACE(listed[i]);
    const std::vector<test::NodeLink>& links = rig_->node().links();
    auto link = std::ranges::find_if(
        links, [&](const test::NodeLink& l) { return l.name == listed[i] && l.leftOut.empty(); });
    if (link == links.end()) {
      ADD_FAILURE() << "the program lists a server that is none of the node's kept links: "
                    << compactJson(subOf(state)["servers"][i]);
      continue;
    }
    carries(int(i), *link);
    disconnect();
  }
}

TEST_F(RealXray, AutomaticChoiceStartsPastTheNotices) {
  // The subscription begins with the provider's notices: the automatic choice's tests all fail in
  // the namespaces (the probe address is out of reach), so the core keeps the first server it has.
  ASSERT_NO_FATAL_FAILURE(paste());
  ASSERT_NO_FATAL_FAILURE(connectTo(-1));
  for (int i = 0; i < 3; ++i) {
    Result<std::string> seen = rig_->fetchSite();
    EXPECT_EQ(seen ? *seen : "(" + seen.error().text + ")", test::serverAddr) << rig_->describe();
  }
  EXPECT_TRUE(test::waitUntil([&] { return keptCrossings() >= 3; }, 3s, 50ms)) << rig_->describe();
  disconnect();
}

TEST_F(RealXray, SubscriptionShowsWhatThePanelSaid) {
  ASSERT_NO_FATAL_FAILURE(paste());
  test::ApiReply refreshed = program().api("POST", "/api/refresh");
  ASSERT_EQ(refreshed.status, 200) << refreshed.body;
  OJson state = program().state();
  OJson sub = subOf(state);
  ASSERT_FALSE(sub.empty()) << compactJson(state);
  const test::PanelProfile& p = rig_->panel().profile();
  EXPECT_EQ(sub.value("title", ""), p.title);
  EXPECT_EQ(sub.value("used", int64_t(0)), p.upload + p.download);
  EXPECT_EQ(sub.value("total", int64_t(0)), p.total);
  EXPECT_EQ(sub.value("expire", int64_t(0)), p.expire);
  EXPECT_EQ(listedNames(state), keptNames());

  // The node's links left out, in the subscription's order: xhttp, the pinned certificate, xhttp
  // again, VLESS Encryption. The largest count comes first, then the one seen first.
  std::string skips;
  if (sub.contains("skippedBy") && sub["skippedBy"].is_array()) {
    for (const OJson& s : sub["skippedBy"])
      skips += s.value("reason", "?") + " " + std::to_string(s.value("count", int64_t(0))) + "; ";
  }
  EXPECT_EQ(skips, "xhttp 2; закреплённый сертификат 1; шифрование VLESS 1; ") << compactJson(sub);
  EXPECT_EQ(sub.value("skipped", int64_t(0)), 4);
  EXPECT_EQ(sub.value("notices", OJson::array()), OJson(test::XrayRig::notices()));
  EXPECT_EQ(sub.value("announce", ""), p.announce);
  EXPECT_EQ(sub.value("supportUrl", ""), p.supportUrl);
  EXPECT_EQ(sub.value("pageUrl", ""), p.pageUrl);
  EXPECT_EQ(sub.value("updateHours", int64_t(0)), p.updateHours);

  // The device the program says it is, the same at every fetch.
  std::vector<test::FixtureRequest> asked = rig_->panel().requests();
  ASSERT_GE(asked.size(), 2u);
  std::string hwid = asked[0].header("x-hwid");
  EXPECT_FALSE(hwid.empty());
  for (const test::FixtureRequest& r : asked) {
    EXPECT_EQ(r.header("x-hwid"), hwid);
    EXPECT_EQ(r.header("x-device-os"), "Linux");
    EXPECT_FALSE(r.header("x-ver-os").empty());
    EXPECT_FALSE(r.header("x-device-model").empty());
  }
}

TEST_F(RealXray, DeviceLimitedPanelKnowsTheDevice) {
  // A panel with a device limit answers a request that names no device with one notice entry.
  rig_->panel().setDeviceLimit(1);
  ASSERT_NO_FATAL_FAILURE(paste());
  OJson state = program().state();
  EXPECT_EQ(listedNames(state), keptNames()) << compactJson(subOf(state));
  EXPECT_EQ(subOf(state).value("notices", OJson::array()), OJson(test::XrayRig::notices()));
  for (const test::FixtureRequest& r : rig_->panel().requests())
    EXPECT_FALSE(r.header("x-hwid").empty()) << "a request without x-hwid";

  // The provider turns this device away: the user reads why, and the list stays.
  rig_->panel().setDeviceLimit(0);
  test::ApiReply refused = program().api("POST", "/api/refresh");
  EXPECT_EQ(refused.status, 400);
  OJson after = program().state();
  EXPECT_EQ(after.value("subError", ""),
            std::string("достигнут предел устройств подписки: ") + test::deviceLimitNotice);
  EXPECT_EQ(listedNames(after), keptNames());
}

#endif

}  // namespace
}  // namespace murn
