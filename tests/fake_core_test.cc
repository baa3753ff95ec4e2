// The stand-in core itself: it must refuse what the real core refuses and really serve its port,
// or the tests built on it prove nothing.
#include <gtest/gtest.h>

#include <utility>  // Boost.Asio 1.81 uses std::exchange without including it

#include <boost/asio.hpp>
#include <string>
#include <thread>

#include "core/direct_launch.h"
#include "core/output_log.h"
#include "os/files.h"
#include "os/paths.h"
#include "support/env_guard.h"
#include "support/fake_core.h"
#include "support/temp_dir.h"
#include "support/wait.h"
#include "util/json_text.h"

namespace murn {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

// Each test gets a fresh fixture, so a configuration or a variable left by one test does not reach
// the next through these members.
class FakeCore : public ::testing::Test {
 protected:
  // Returns the path to hand to startDirect. The name is the same on each call, so a later call
  // replaces the earlier file; the loops below write again only after the core of the round before
  // has reported its exit. The check is EXPECT and not ASSERT because gtest's ASSERT macros return
  // without a value and cannot stand in a function that returns one.
  std::string write(const std::string& text) {
    std::string path = tmp_.file("config.json");
    EXPECT_TRUE(writeFileAtomic(path, text));
    return path;
  }

  test::TempDir tmp_;
  test::EnvGuard env_;
};

// A configuration the real core accepts, to be spoiled one member at a time.
Json goodConfig(int port) {
  Json c = *parseJson(test::mixedConfig(port));
  // Inserted at index 1, behind the selector that stays at index 0. The cases below depend on
  // these places: they spoil outbounds[1] and expect texts such as
  // "outbounds[1].tls.utls.fingerprnt".
  c["outbounds"].insert(c["outbounds"].begin() + 1, Json::parse(R"({
    "type": "vless", "tag": "s1", "server": "127.0.0.1", "server_port": 443,
    "uuid": "00000000-0000-0000-0000-000000000000", "flow": "xtls-rprx-vision",
    "packet_encoding": "xudp",
    "tls": {"enabled": true, "server_name": "example.com",
            "utls": {"enabled": true, "fingerprint": "chrome"},
            "reality": {"enabled": true, "public_key": "jNXHt1yRo0vDuchQlIP6Z0ZvjT3KtzVI-T4E7RoLJS0",
                        "short_id": "0123abcd"}},
    "transport": {"type": "grpc", "service_name": "g"}})"));
  // The selector must list s1 for it to be a choice at all. It is also what makes "s9" an unknown
  // default in the case further down.
  c["outbounds"][0]["outbounds"] = {"s1", "direct"};
  c["dns"] = Json::parse(R"({"servers": [{"type": "udp", "tag": "d", "server": "1.1.1.1",
                                          "detour": "proxy"}], "final": "d"})");
  return c;
}

// Each case takes the good configuration, spoils one thing in it and expects the core to end with
// a FATAL line that names that thing. AcceptsTheGoodConfigurationAndBehavesOnRequest is the
// counterpart: without it, a core that refused everything could pass many of these cases.
TEST_F(FakeCore, RefusesWhatTheCoreRefuses) {
  struct Case {
    const char* name;
    // Changes the configuration in place, after goodConfig has built it and before it is written
    // out.
    std::function<void(Json&)> spoil;
    std::string fatal;  // part of the FATAL line
  } cases[] = {
      {"unknown top-level key", [](Json& c) { c["experimentl"] = Json::object(); },
       R"(: experimentl: json: unknown field "experimentl")"},
      {"misspelt utls key",
       [](Json& c) { c["outbounds"][1]["tls"]["utls"]["fingerprnt"] = "chrome"; },
       R"(outbounds[1].tls.utls.fingerprnt: json: unknown field "fingerprnt")"},
      {"unknown inbound key", [](Json& c) { c["inbounds"][0]["sniffing"] = true; },
       R"(inbounds[0].sniffing: json: unknown field "sniffing")"},
      {"fingerprint in capitals",
       [](Json& c) { c["outbounds"][1]["tls"]["utls"]["fingerprint"] = "Chrome"; },
       "initialize outbound[1]: unknown uTLS fingerprint: Chrome"},
      {"unknown flow", [](Json& c) { c["outbounds"][1]["flow"] = "xtls-rprx-direct"; },
       "unsupported flow: xtls-rprx-direct"},
      {"default outside the selector", [](Json& c) { c["outbounds"][0]["default"] = "s9"; },
       "default outbound not found: s9"},
      {"short public key",
       [](Json& c) { c["outbounds"][1]["tls"]["reality"]["public_key"] = "abc"; }, "public_key"},
      {"odd short id", [](Json& c) { c["outbounds"][1]["tls"]["reality"]["short_id"] = "abc"; },
       "short_id"},
      {"dns detour direct", [](Json& c) { c["dns"]["servers"][0]["detour"] = "direct"; },
       "detour to an empty direct outbound"},
      {"interval as a number",
       [](Json& c) {
         // Four pairs that each begin with a string make one object, which goes to the end of the
         // array, so the indexes of the other outbounds do not move. The number 180 stands where
         // the core wants a duration written as text.
         c["outbounds"].push_back(
             {{"type", "urltest"}, {"tag", "auto"}, {"outbounds", {"s1"}}, {"interval", 180}});
       },
       "interval"},
  };
  for (const Case& c : cases) {
    // Built anew for each case, so that the fault of one case is not still there in the next.
    Json config = goodConfig(test::freePort());
    c.spoil(config);
    std::string path = write(indentedJson(config));
    test::LaunchLog log;
    // The start itself succeeds even for a bad configuration, because the program does run. The
    // refusal shows only later, in the exit text and the output lines.
    Result<StopFn> stop = startDirect(test::fakeCore(), path, log.onLine(), log.exits);
    ASSERT_TRUE(stop) << stop.error().text;
    EXPECT_EQ(log.exitText(), "exit status 1") << c.name;
    // Has to stop the test here: back() on an empty vector is undefined.
    ASSERT_FALSE(log.linesAtExit.empty()) << c.name;
    const std::string& last = log.linesAtExit.back();
    // The refusal must be the last thing printed, so the prefix and the case's own text are both
    // looked for in the final line only.
    EXPECT_TRUE(last.starts_with("FATAL[0000] ")) << c.name << ": " << last;
    EXPECT_NE(last.find(c.fatal), std::string::npos) << c.name << ": " << last;
  }
}

TEST_F(FakeCore, AcceptsTheGoodConfigurationAndBehavesOnRequest) {
  // Counts whole lines equal to the ready line; a comparison adds 1 or 0. The "no ready line" case
  // searches for a part of the text instead, so that a ready line with another time in it would be
  // caught too.
  auto readyLines = [](const std::vector<std::string>& lines) {
    int ready = 0;
    for (const std::string& l : lines) ready += l == "INFO[0000] sing-box started (0.01s)";
    return ready;
  };
  struct Case {
    const char* name;
    const char* var;
    // What comes after the server's line before the stop.
    std::function<void(test::LaunchLog&)> settle;
    // Runs after the exit and reads linesAtExit, whereas settle runs while the core is still up
    // and reads the live lines.
    std::function<void(test::LaunchLog&)> check;
  } cases[] = {
      {"ready twice", "FAKE_CORE_READY_TWICE",
       [&](test::LaunchLog& log) { test::waitUntil([&] { return readyLines(log.lines()) >= 2; }); },
       [&](test::LaunchLog& log) { EXPECT_EQ(readyLines(log.linesAtExit), 2); }},
      {"no ready line", "FAKE_CORE_NO_READY",
       // Where one would follow at once, nothing does for a while.
       [](test::LaunchLog&) { std::this_thread::sleep_for(std::chrono::milliseconds(300)); },
       [](test::LaunchLog& log) {
         for (const std::string& l : log.linesAtExit)
           EXPECT_EQ(l.find("sing-box started"), std::string::npos);
       }},
  };
  for (const Case& c : cases) {
    test::EnvGuard env;
    // Must come before startDirect, since a process receives its environment when it starts. The
    // guard belongs to the round, not to the fixture, so the two switches are not meant to be on
    // together.
    env.set(c.var, "1");
    std::string path = write(indentedJson(goodConfig(test::freePort())));
    test::LaunchLog log;
    Result<StopFn> stop = startDirect(test::fakeCore(), path, log.onLine(), log.exits);
    ASSERT_TRUE(stop) << stop.error().text;
    // Waits for the server's line and not for "sing-box started", which the second case never
    // prints.
    ASSERT_TRUE(log.waitFor("tcp server started")) << c.name;
    // Stopping at once could cut off a second ready line, or hide one that should not have come.
    c.settle(log);
    (*stop)();
    // A requested stop gives the same text as a refused configuration, so this text alone does not
    // tell the two apart; the lines do.
    EXPECT_EQ(log.exitText(), "exit status 1") << c.name;
    c.check(log);
  }
}

TEST_F(FakeCore, TunAlreadyExists) {
  env_.set("FAKE_CORE_TUN_EXISTS", "1");
  test::LaunchLog log;
  Result<StopFn> stop = startDirect(test::fakeCore(), write(test::mixedConfig(test::freePort())),
                                    log.onLine(), log.exits);
  ASSERT_TRUE(stop) << stop.error().text;
  EXPECT_EQ(log.exitText(), "exit status 1");
  std::string hint = lastErrorLine(log.linesAtExit);
  // The text begins with a space and a bracket, so it can be put straight after a sentence. The
  // FATAL line comes first, and further on a Russian hint says that another VPN seems to be
  // running.
  EXPECT_TRUE(hint.starts_with(" (FATAL[0000] start service: start inbound/tun[tun-in]")) << hint;
  EXPECT_NE(hint.find("Похоже, запущен другой VPN"), std::string::npos) << hint;
}

// An origin server on 127.0.0.1 that answers every request with the request line it received.
class Origin {
 public:
  // Port 0 lets the system choose a free port. The acceptor listens before the thread starts, so
  // port() is valid at once and an early client waits in the queue. The calls are all synchronous,
  // so io_ is never run.
  Origin() : acceptor_(io_, {asio::ip::make_address("127.0.0.1"), 0}) {
    thread_ = std::thread([this] {
      for (;;) {
        tcp::socket s(io_);
        boost::system::error_code ec;
        acceptor_.accept(s, ec);
        // The flag is looked at only after accept returns, which is why the destructor has to
        // connect once to get the thread out of its wait.
        if (ec || stopping_) return;
        asio::streambuf sb;
        asio::read_until(s, sb, "\r\n\r\n", ec);
        if (ec) continue;
        std::string head(asio::buffers_begin(sb.data()), asio::buffers_end(sb.data()));
        // For "GET /abs?q=1 HTTP/1.1" the body is those 21 characters, so a test can see what the
        // proxy really passed on. The socket closes at the end of the round, which gives readToEnd
        // its end.
        std::string line = head.substr(0, head.find("\r\n"));
        std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(line.size()) +
                            "\r\nConnection: close\r\n\r\n" + line;
        asio::write(s, asio::buffer(reply), ec);
      }
    });
  }
  ~Origin() {
    // The flag goes first, then the connection, then the join. With the first two swapped, the
    // thread could take the connection for a client and wait for a request, while poke stays open
    // until after the join.
    stopping_ = true;
    boost::system::error_code ec;
    tcp::socket poke(io_);
    poke.connect(acceptor_.local_endpoint(), ec);
    thread_.join();
  }
  int port() const { return acceptor_.local_endpoint().port(); }

 private:
  asio::io_context io_;
  tcp::acceptor acceptor_;
  // Written by the test's thread and read by the server's. It stands before thread_, so it is
  // initialised before the thread can read it.
  std::atomic<bool> stopping_ = false;
  std::thread thread_;
};

// Collects bytes until the peer closes or the read fails, and keeps what came before. It has no
// time limit, so it suits only peers that close after their reply.
std::string readToEnd(tcp::socket& s) {
  std::string out;
  boost::system::error_code ec;
  char buf[4096];
  for (;;) {
    size_t n = s.read_some(asio::buffer(buf), ec);
    if (ec) break;
    out.append(buf, n);
  }
  return out;
}

TEST_F(FakeCore, ServesHttpAndSocks5) {
  Origin origin;
  int port = test::freePort();
  test::LaunchLog log;
  Result<StopFn> stop =
      startDirect(test::fakeCore(), write(indentedJson(goodConfig(port))), log.onLine(), log.exits);
  ASSERT_TRUE(stop) << stop.error().text;
  // The proxy is contacted only once it says it is ready; a connection made earlier could be
  // refused.
  ASSERT_TRUE(log.waitFor("sing-box started")) << ::testing::PrintToString(log.lines());
  EXPECT_TRUE(log.waitFor("tcp server started at 127.0.0.1:" + std::to_string(port)));

  asio::io_context io;
  tcp::endpoint proxy(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port));
  const std::string target = "127.0.0.1:" + std::to_string(origin.port());

  {  // HTTP CONNECT
    tcp::socket s(io);
    s.connect(proxy);
    asio::write(s, asio::buffer("CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n\r\n"));
    asio::streambuf sb;
    asio::read_until(s, sb, "\r\n\r\n");
    std::string head(asio::buffers_begin(sb.data()), asio::buffers_end(sb.data()));
    EXPECT_TRUE(head.starts_with("HTTP/1.1 200")) << head;
    // Sent only after the 200 head has been read; from there on the proxy carries the bytes
    // unchanged. The origin speaks only when asked, so read_until cannot have swallowed any of its
    // reply.
    asio::write(s, asio::buffer(std::string("GET /tunnel HTTP/1.1\r\nHost: x\r\n\r\n")));
    EXPECT_NE(readToEnd(s).find("GET /tunnel HTTP/1.1"), std::string::npos);
  }
  {  // HTTP absolute form
    tcp::socket s(io);
    s.connect(proxy);
    // The proxy gets the full URL, but the origin must see only "/abs?q=1". The client asks for
    // keep-alive, yet readToEnd still needs the connection to be closed after the reply.
    asio::write(s, asio::buffer("GET http://" + target + "/abs?q=1 HTTP/1.1\r\nHost: " + target +
                                "\r\nProxy-Connection: keep-alive\r\n\r\n"));
    std::string reply = readToEnd(s);
    EXPECT_TRUE(reply.starts_with("HTTP/1.1 200 OK")) << reply;
    EXPECT_NE(reply.find("GET /abs?q=1 HTTP/1.1"), std::string::npos) << reply;
  }
  {  // SOCKS5, IPv4 address
    tcp::socket s(io);
    s.connect(proxy);
    // Version 5, one method offered, method 0 for no authentication. The answer must repeat the
    // version and choose that method.
    unsigned char hello[] = {5, 1, 0};
    asio::write(s, asio::buffer(hello));
    unsigned char choice[2];
    asio::read(s, asio::buffer(choice));
    EXPECT_EQ(choice[0], 5);
    EXPECT_EQ(choice[1], 0);
    // Version 5, command 1 to connect, a reserved zero, address type 1 for IPv4, four address
    // bytes, then the port with its high byte first: 8080 would be 31, 144.
    unsigned char req[] = {5,
                           1,
                           0,
                           1,
                           127,
                           0,
                           0,
                           1,
                           static_cast<unsigned char>(origin.port() >> 8),
                           static_cast<unsigned char>(origin.port() & 0xff)};
    asio::write(s, asio::buffer(req));
    // Four bytes of header, four of IPv4 address and two of port. All ten must be read before the
    // tunnel is used, or the rest would appear in front of the HTTP reply.
    unsigned char reply[10];
    asio::read(s, asio::buffer(reply));
    EXPECT_EQ(reply[1], 0) << "SOCKS5 reply code";
    asio::write(s, asio::buffer(std::string("GET /socks HTTP/1.1\r\nHost: x\r\n\r\n")));
    EXPECT_NE(readToEnd(s).find("GET /socks HTTP/1.1"), std::string::npos);
  }
  (*stop)();
  EXPECT_EQ(log.exitText(), "exit status 1");
}

TEST_F(FakeCore, TakenPortIsFatal) {
  asio::io_context io;
  // Holds the port until the test ends, so the core cannot get it. The last argument turns off
  // address reuse, which on Windows can let a second socket bind to a port in use.
  tcp::acceptor holder(io, {asio::ip::make_address("127.0.0.1"), 0}, false);
  int port = holder.local_endpoint().port();
  test::LaunchLog log;
  Result<StopFn> stop =
      startDirect(test::fakeCore(), write(test::mixedConfig(port)), log.onLine(), log.exits);
  ASSERT_TRUE(stop) << stop.error().text;
  EXPECT_EQ(log.exitText(), "exit status 1");
  ASSERT_FALSE(log.linesAtExit.empty());
  // The expected text ends at the port; the system's reason that may follow is left unchecked.
  EXPECT_NE(log.linesAtExit.back().find("FATAL[0000] start service: start inbound/mixed[mixed-in]: "
                                        "listen tcp 127.0.0.1:" +
                                        std::to_string(port)),
            std::string::npos)
      << log.linesAtExit.back();
}

}  // namespace
}  // namespace murn
