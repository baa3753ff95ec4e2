// Real tunnels on loopback: the real core as the server (VLESS REALITY with vision over TCP whose
// handshake goes to a local TLS server, VLESS over ws with TLS, Trojan over gRPC with TLS) and the
// real core as the client, running the configuration the program writes for share links of those
// servers. A page fetched through the client's mixed port by the name "localhost" must cross the
// server core (private IP destinations go direct by design; a name goes through the tunnel).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/other_platform.h"

#ifndef _WIN32
#include "core/direct_launch.h"
#include "os/files.h"
#include "singbox/config.h"
#include "sub/share_link.h"
#include "support/fake_core.h"
#include "support/fixture_server.h"
#include "support/real_core.h"
#include "support/temp_dir.h"
#include "support/tunnel_servers.h"
#include "util/json_text.h"
#endif

namespace murn {
namespace {

#ifdef _WIN32
TEST(RealTunnel, ThroughTheGeneratedConfiguration) {
  SKIP_ON_THIS_PLATFORM(
      "the tunnel servers are native; on Windows WindowsRealTunnelSerial runs "
      "the Windows core through them");
}
#else

const std::string tunnelPageText = "<html><body>страница через туннель</body></html>";

class RealTunnel : public ::testing::Test {
 protected:
  void SetUp() override {
    Result<std::string> found = test::realCore();
    ASSERT_TRUE(found) << found.error().text;
    core_ = *found;
    Result<std::unique_ptr<test::TunnelServers> > servers =
        test::TunnelServers::start(core_, tmp_.path());
    ASSERT_TRUE(servers) << servers.error().text;
    servers_ = std::move(*servers);
    page_.route("/page", [](const test::FixtureRequest&) {
      return test::FixtureReply::text(tunnelPageText);
    });
  }

  std::string pageHost() const { return "localhost:" + std::to_string(page_.port()); }

  // Runs the real core as the client on the program's configuration for the servers' links with
  // the chosen `index`, fetches the page by name through its mixed port and returns the reply.
  std::string fetchThroughClient(int64_t index, test::LaunchLog& clientLog) {
    std::vector<Server> servers;
    for (const std::string& link : servers_->links()) {
      Result<Server> s = parseLink(link);
      EXPECT_TRUE(s) << link;
      if (s) servers.push_back(*s);
    }
    Json config = configJson(servers, Mode::proxy, index, false, "");
    int mixedPort = test::freePort();
    config["inbounds"][0]["listen_port"] = mixedPort;  // the program's fixed 2080 may be taken
    std::string path = tmp_.file("client.json");
    EXPECT_TRUE(writeFileAtomic(path, indentedJson(config)));
    Result<StopFn> stop = startDirect(core_, path, clientLog.onLine(), clientLog.exits);
    EXPECT_TRUE(stop) << stop.error().text;
    if (!stop) return "";
    std::string reply;
    if (clientLog.waitFor("sing-box started"))
      reply = test::fetchThroughProxy(mixedPort, "http://" + pageHost() + "/page");
    (*stop)();
    (void)clientLog.exitText();
    return reply;
  }

  std::string core_;
  test::TempDir tmp_;
  test::FixtureServer page_;
  std::unique_ptr<test::TunnelServers> servers_;
};

TEST_F(RealTunnel, EachServerCarriesThePage) {
  for (int i = 0; i < 3; ++i) {
    const char* tag = test::TunnelServers::tags[i];
    test::LaunchLog clientLog;
    std::string reply = fetchThroughClient(i, clientLog);
    EXPECT_TRUE(reply.starts_with("HTTP/1.1 200"))
        << tag << ": " << reply << "\nclient: " << ::testing::PrintToString(clientLog.lines());
    EXPECT_NE(reply.find(tunnelPageText), std::string::npos) << tag;
    EXPECT_FALSE(servers_->crossings(tag, pageHost()).empty())
        << tag << ": the server core did not log the connection\n"
        << ::testing::PrintToString(servers_->lines());
  }
  EXPECT_GT(servers_->handshakeTargetConnections(), 0)
      << "REALITY never reached its handshake target";
}

TEST_F(RealTunnel, AutomaticChoiceCarriesThePage) {
  test::LaunchLog clientLog;
  std::string reply = fetchThroughClient(-1, clientLog);
  EXPECT_TRUE(reply.starts_with("HTTP/1.1 200"))
      << reply << "\nclient: " << ::testing::PrintToString(clientLog.lines());
  EXPECT_NE(reply.find(tunnelPageText), std::string::npos);
  size_t crossed = 0;
  for (const char* tag : test::TunnelServers::tags)
    crossed += servers_->crossings(tag, pageHost()).size();
  EXPECT_GT(crossed, 0u) << ::testing::PrintToString(servers_->lines());
}

#endif

}  // namespace
}  // namespace murn
