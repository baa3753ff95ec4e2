// The automatic choice ends on a server that carries data, with the real core against Xray-core in
// network namespaces of the test's own (the layout of tests/support/netns.h). "net" holds the Xray
// node on 198.18.0.2 (tests/support/xray_node.h), a relay on 198.18.0.2 in front of its VLESS
// REALITY inbound that lets each connection carry its first 16 KiB from server to client and then
// holds it open silently, as a filter on the path does, and a site on 198.18.1.1 that serves the
// data check's body and the downloads. The subscription lists the held server first, a closed port
// second and the clean Trojan server last. The program runs in "client" with its data check
// pointed at the site (MURN_DATA_URL); the core's URL test cannot reach its probe here, so only
// the program's own checks can find the server that works. 198.18.0.0/15 is no private range for
// the core (its ip_is_private covers 10/8, 172.16/12, 192.168/16, loopback, link-local and the
// like), so the site is reached through the servers by its address.
#include <gtest/gtest.h>

#include "support/other_platform.h"

#ifndef _WIN32
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <iostream>
#include <mutex>
#include <thread>

#include "support/netns.h"
#include "support/netns_program.h"
#include "support/panel_subscription.h"
#include "support/peer_site.h"
#include "support/real_core.h"
#include "support/temp_dir.h"
#include "support/wait.h"
#include "support/xray_node.h"
#endif

namespace murn {
namespace data_check_netns {

#ifdef _WIN32
TEST(RealDataCheck, AutomaticChoiceEndsOnTheServerThatCarriesData) {
  SKIP_ON_THIS_PLATFORM("the Xray node runs in Linux network namespaces");
}
#else

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int64_t passedBytes = 16 * 1024;
constexpr uint64_t downloadSize = 1u << 20;
const std::string dataUrl = "http://" + std::string(test::siteAddr) + "/bytes/65536";
const std::string downloadUrl =
    "http://" + std::string(test::siteAddr) + "/bytes/" + std::to_string(downloadSize);
constexpr const char* heldName = "Задержанный";
constexpr const char* closedName = "Закрытый";
constexpr const char* cleanName = "Чистый";

// A TCP relay on a free port of `address` (in the namespace of the thread that starts it) in front
// of `target`: from client to server everything passes, from server to client each connection
// carries `passedBytes` and is then held open with nothing more sent.
class PathFilter {
 public:
  static Result<std::unique_ptr<PathFilter> > start(const std::string& address,
                                                    const std::string& targetHost, int targetPort) {
    auto f = std::unique_ptr<PathFilter>(new PathFilter());
    f->host_ = targetHost;
    f->targetPort_ = targetPort;
    f->listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    ::inet_pton(AF_INET, address.c_str(), &at.sin_addr);
    socklen_t len = sizeof at;
    if (f->listener_ < 0 || ::bind(f->listener_, reinterpret_cast<sockaddr*>(&at), len) != 0 ||
        ::listen(f->listener_, 64) != 0 ||
        ::getsockname(f->listener_, reinterpret_cast<sockaddr*>(&at), &len) != 0) {
      return fail(std::string("filter relay: ") + std::strerror(errno));
    }
    f->port_ = ntohs(at.sin_port);
    PathFilter* raw = f.get();
    f->acceptor_ = std::thread([raw] { raw->acceptLoop(); });
    return f;
  }

  ~PathFilter() {
    stopping_ = true;
    acceptor_.join();
    std::vector<std::thread> threads;
    {
      std::lock_guard lock(mu_);
      for (int s : sockets_) ::shutdown(s, SHUT_RDWR);
      threads.swap(threads_);
    }
    for (std::thread& t : threads) t.join();
    for (int s : sockets_) ::close(s);
    ::close(listener_);
  }

  int port() const { return port_; }
  // Connections that reached the hold.
  int held() const { return held_; }

 private:
  PathFilter() = default;

  void pump(int from, int to, bool limited) {
    int64_t sent = 0;
    bool counted = false;
    char buf[16384];
    while (!stopping_) {
      if (limited && sent >= passedBytes) {
        if (!counted) ++held_;
        counted = true;
        std::this_thread::sleep_for(50ms);  // held: nothing moves, the connection stays
        continue;
      }
      pollfd p{from, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      size_t room = limited ? std::min<size_t>(sizeof buf, size_t(passedBytes - sent)) : sizeof buf;
      ssize_t n = ::recv(from, buf, room, 0);
      if (n <= 0) break;
      if (::send(to, buf, size_t(n), MSG_NOSIGNAL) != n) break;
      sent += n;
    }
    ::shutdown(to, SHUT_WR);
  }

  void acceptLoop() {
    while (!stopping_) {
      pollfd p{listener_, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in to{};
      to.sin_family = AF_INET;
      to.sin_port = htons(uint16_t(targetPort_));
      ::inet_pton(AF_INET, host_.c_str(), &to.sin_addr);
      std::lock_guard lock(mu_);
      sockets_.push_back(client);
      if (server < 0) continue;
      sockets_.push_back(server);
      if (::connect(server, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        ::shutdown(client, SHUT_RDWR);
        continue;
      }
      threads_.emplace_back([this, client, server] { pump(client, server, false); });
      threads_.emplace_back([this, client, server] { pump(server, client, true); });
    }
  }

  std::string host_;
  int targetPort_ = 0;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_ = false;
  std::atomic<int> held_ = 0;
  std::mutex mu_;  // guards sockets_ and threads_
  std::vector<int> sockets_;
  std::vector<std::thread> threads_;
  std::thread acceptor_;
};

// A port of `address` that nobody listens on (in the namespace of the calling thread).
int closedPort(const std::string& address) {
  int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  ::inet_pton(AF_INET, address.c_str(), &at.sin_addr);
  socklen_t len = sizeof at;
  int port = 0;
  if (s >= 0 && ::bind(s, reinterpret_cast<sockaddr*>(&at), len) == 0 &&
      ::getsockname(s, reinterpret_cast<sockaddr*>(&at), &len) == 0)
    port = ntohs(at.sin_port);
  if (s >= 0) ::close(s);
  return port;
}

// The port of a node link ("...@198.18.0.2:PORT?...").
int linkPort(const std::string& link) {
  std::string at = "@" + std::string(test::serverAddr) + ":";
  size_t from = link.find(at);
  if (from == std::string::npos) return 0;
  return std::atoi(link.c_str() + from + at.size());
}

// `link` with its port `port` and its name `name`.
std::string relinked(const std::string& link, int port, const std::string& name) {
  std::string at = "@" + std::string(test::serverAddr) + ":";
  size_t from = link.find(at) + at.size();
  size_t end = link.find_first_not_of("0123456789", from);
  std::string out = link.substr(0, from) + std::to_string(port) + link.substr(end);
  return out.substr(0, out.find('#')) + "#" + test::percentEncoded(name);
}

class RealDataCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    Result<std::string> core = test::realCore();
    ASSERT_TRUE(core) << core.error().text;
    Result<std::string> xray = test::xrayBinary();
    ASSERT_TRUE(xray) << xray.error().text;
    Status tools = test::namespaceToolsPresent();
    ASSERT_TRUE(tools) << tools.error().text;
    test::removeStaleNamespaces();
    Result<std::string> curl = test::findTool("curl");
    ASSERT_TRUE(curl) << curl.error().text;
    curl_ = *curl;
    Result<std::unique_ptr<test::Netns> > client = test::Netns::create("client");
    ASSERT_TRUE(client) << client.error().text;
    client_ = std::move(*client);
    Result<std::unique_ptr<test::Netns> > net = test::Netns::create("net");
    ASSERT_TRUE(net) << net.error().text;
    net_ = std::move(*net);
    Status linked = test::linkClientToNet(*client_, *net_);
    ASSERT_TRUE(linked) << linked.error().text;

    std::vector<std::string> entries;
    Status inside = fail("not run");
    Status ran = net_->within([&] { inside = startNet(*core, *xray, entries); });
    ASSERT_TRUE(ran) << ran.error().text;
    ASSERT_TRUE(inside) << inside.error().text;
    ran = client_->within([&] { panel_ = std::make_unique<test::PanelSubscription>(entries); });
    ASSERT_TRUE(ran) << ran.error().text;

    Result<std::unique_ptr<test::NetnsProgram> > program =
        test::NetnsProgram::install(*client_, home_.path(), *core);
    ASSERT_TRUE(program) << program.error().text;
    program_ = std::move(*program);
    program_->setEnv("MURN_DATA_URL", dataUrl);
    Status started = program_->start();
    ASSERT_TRUE(started) << started.error().text;
    test::ApiReply pasted =
        program_->api("POST", "/api/link", compactJson(OJson{{"url", panel_->url()}}));
    ASSERT_EQ(pasted.status, 200) << pasted.body;
    OJson s = program_->state();
    ASSERT_TRUE(s.contains("sub") && s["sub"].contains("servers")) << compactJson(s);
    ASSERT_EQ(s["sub"]["servers"].size(), 3u) << compactJson(s["sub"]);
  }

  // In "net": the node, the filter in front of its REALITY inbound, the site; the subscription's
  // entries: the held server, the closed port, the clean server.
  Status startNet(const std::string& core, const std::string& xray,
                  std::vector<std::string>& entries) {
    node_ = TRY(test::XrayNode::start(xray, core, work_.path(), *net_));
    const std::vector<test::NodeLink>& links = node_->links();
    auto reality = std::ranges::find(links, "vless-reality-vision", &test::NodeLink::inbound);
    auto trojan = std::ranges::find_if(links, [](const test::NodeLink& l) {
      return l.inbound == "trojan-tls" && l.leftOut.empty();
    });
    if (reality == links.end() || trojan == links.end()) return fail("the node lacks its links");
    filter_ = TRY(PathFilter::start(test::serverAddr, test::serverAddr, linkPort(reality->link)));
    int closed = closedPort(test::serverAddr);
    if (closed == 0) return fail("no free port for the closed server");
    site_ = TRY(test::PeerSite::start(test::siteAddr, 80));
    entries = {relinked(reality->link, filter_->port(), heldName),
               relinked(reality->link, closed, closedName),
               relinked(trojan->link, linkPort(trojan->link), cleanName)};
    return {};
  }

  void TearDown() override {
    if (program_) {
      for (const std::string& line : program_->lines()) {
        EXPECT_EQ(line.find("Sanitizer"), std::string::npos) << line;
        EXPECT_EQ(line.find("runtime error:"), std::string::npos) << line;
      }
    }
    program_.reset();
    if (client_ && !client_->within([this] { panel_.reset(); })) (void)panel_.release();
    if (net_ && !net_->within([this] {
          site_.reset();
          filter_.reset();
          node_.reset();
        })) {
      (void)site_.release();
      (void)filter_.release();
      (void)node_.release();
    }
    client_.reset();
    net_.reset();
  }

  // Sets server `index` (-1: the automatic choice) in mode "proxy", connects and waits for "on".
  void connectTo(int index) {
    test::ApiReply set = program_->api("POST", "/api/settings",
                                       compactJson(OJson{{"server", index}, {"mode", "proxy"}}));
    ASSERT_EQ(set.status, 200) << set.body;
    test::ApiReply on = program_->api("POST", "/api/connect");
    ASSERT_EQ(on.status, 200) << on.body << "\n" << describe();
    OJson s = program_->waitForState("on", 20s);
    ASSERT_EQ(s.value("state", ""), "on") << describe();
    ASSERT_EQ(s.value("connMode", ""), "proxy");
  }

  void disconnect() {
    EXPECT_EQ(program_->api("POST", "/api/disconnect").status, 200);
    EXPECT_EQ(program_->waitForState("off", 10s).value("state", ""), "off") << describe();
  }

  // Waits up to 30 s for the state's "check" to become `want`; the last state seen.
  OJson waitForCheck(const std::string& want) {
    OJson s;
    test::waitUntil(
        [&] {
          s = program_->state();
          return s.value("check", "") == want;
        },
        30s, 100ms);
    return s;
  }

  // curl in "client" through the program's proxy: the bytes of `url` that came, or -1.
  int64_t download(const std::string& url, std::string& said) {
    Result<test::CoreCommand> r =
        client_->run({curl_, "-s", "-S", "-m", "20", "-x", "http://127.0.0.1:2080", "-o",
                      "/dev/null", "-w", "%{size_download}", url},
                     25s);
    if (!r) {
      said = r.error().text;
      return -1;
    }
    said = r->output;
    if (r->code != 0) return -1;
    return std::atoll(r->output.c_str());
  }

  // The site's answer to "/" through the program's proxy: the address that asked.
  std::string whoAsks() {
    Result<test::CoreCommand> r = client_->run(
        {curl_, "-s", "-S", "-m", "10", "-x", "http://127.0.0.1:2080", "http://198.18.1.1/"}, 15s);
    return r ? r->output : r.error().text;
  }

  std::string describe() {
    std::string out = "state: " + compactJson(program_->state()) + "\nprogram output:";
    for (const std::string& l : program_->lines()) out += "\n  " + l;
    std::vector<std::string> xray = node_ ? node_->lines() : std::vector<std::string>{};
    out += "\nXray, last lines:";
    for (size_t i = xray.size() > 40 ? xray.size() - 40 : 0; i < xray.size(); ++i)
      out += "\n  " + xray[i];
    return out;
  }

  test::TempDir work_;  // the node's keys and configuration
  test::TempDir home_;  // the program's user's home
  std::string curl_;
  std::unique_ptr<test::Netns> client_, net_;
  std::unique_ptr<test::XrayNode> node_;
  std::unique_ptr<PathFilter> filter_;
  std::unique_ptr<test::PeerSite> site_;
  std::unique_ptr<test::PanelSubscription> panel_;
  std::unique_ptr<test::NetnsProgram> program_;
};

TEST_F(RealDataCheck, AutomaticChoiceEndsOnTheServerThatCarriesData) {
  constexpr int connects = 20;
  int rounds = 0, passed = 0;
  while (rounds < connects) {
    ++rounds;
    SCOPED_TRACE("connect " + std::to_string(rounds));
    ASSERT_NO_FATAL_FAILURE(connectTo(-1));
    Clock::time_point on = Clock::now();
    OJson s = waitForCheck("passed");
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - on);
    EXPECT_EQ(s.value("check", ""), "passed") << describe();
    EXPECT_EQ(s.value("carrier", int64_t(-2)), 2) << describe();
    std::string said;
    int64_t got = download(downloadUrl, said);
    EXPECT_EQ(got, int64_t(downloadSize)) << said << "\n" << describe();
    EXPECT_EQ(whoAsks(), test::serverAddr) << "the download went through the node";
    bool ok = s.value("check", "") == "passed" && s.value("carrier", int64_t(-2)) == 2 &&
              got == int64_t(downloadSize);
    passed += ok;
    std::cout << "connect " << rounds << ": \"on\" to check \"" << s.value("check", "")
              << "\" on server " << s.value("carrier", int64_t(-2)) << " in " << took.count()
              << " ms, 1 MiB " << (got == int64_t(downloadSize) ? "carried" : "not carried")
              << "\n";
    disconnect();
  }
  std::cout << "automatic choice: " << passed << " of " << rounds
            << " connects ended on the clean server and carried 1 MiB; held connections seen: "
            << filter_->held() << "\n";
  EXPECT_EQ(passed, rounds);
  EXPECT_GT(filter_->held(), 0) << "the held server was tried";
}

TEST_F(RealDataCheck, AChosenServerThatIsHeldIsSaidSoAndStaysChosen) {
  ASSERT_NO_FATAL_FAILURE(connectTo(0));
  Clock::time_point on = Clock::now();
  OJson s = waitForCheck("failed");
  auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - on);
  EXPECT_EQ(s.value("check", ""), "failed") << describe();
  EXPECT_EQ(s.value("state", ""), "on") << "the connection stays up";
  ASSERT_TRUE(s.contains("settings")) << compactJson(s);
  EXPECT_EQ(s["settings"].value("server", int64_t(-2)), 0) << "the user's choice is kept";
  EXPECT_GT(filter_->held(), 0);
  std::cout << "a chosen server that holds: check \"failed\" " << took.count()
            << " ms after \"on\"\n";
  disconnect();
}

#endif

}  // namespace data_check_netns
}  // namespace murn
