#include "singbox/resolve.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace murn {
namespace {

Server withHost(std::string host, std::string sni = "") {
  return Server{.Name = host,
                .Proto = "trojan",
                .Host = host,
                .Port = 443,
                .ID = "p",
                .Security = "tls",
                .SNI = std::move(sni),
                .Transport = "tcp"};
}

// "<prefix><n>.example" (or another suffix), built in steps (GCC 12 warns wrongly about the chained
// form).
std::string numberedHost(const std::string& prefix, int n, const char* suffix = ".example") {
  std::string host = prefix;
  host += std::to_string(n);
  host += suffix;
  return host;
}

// The operating system's resolver: "localhost" is answered locally, and ".invalid" never exists.
TEST(Resolve, RealResolverLocalhostAndMissingNameInParallel) {
  RingLog log;
  std::vector<Server> in = {withHost("localhost"), withHost("murn-no-such-host.invalid"),
                            withHost("localhost", "front.example.com"), withHost("192.0.2.8"),
                            withHost("2001:db8::5")};
  std::vector<Server> out = resolveServers(in, log);

  ASSERT_EQ(out.size(), in.size());
  EXPECT_EQ(out[0].IP, "127.0.0.1");
  EXPECT_EQ(out[0].SNI, "localhost");
  EXPECT_EQ(out[1].IP, "");
  EXPECT_EQ(out[1].SNI, "");
  EXPECT_EQ(out[2].IP, "127.0.0.1");
  EXPECT_EQ(out[2].SNI, "front.example.com");
  for (int i : {3, 4}) {
    EXPECT_EQ(out[i].IP, "") << in[i].Host;
    EXPECT_EQ(out[i].SNI, "") << in[i].Host;
  }
  // The given list is never changed.
  EXPECT_EQ(in[0].IP, "");
  EXPECT_EQ(in[0].SNI, "");

  std::vector<std::string> lines = log.tail(10);
  ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(lines);
  RecordProperty("log", lines[0]);
  const std::string prefix = "не удалось найти IP сервера murn-no-such-host.invalid: ";
  EXPECT_TRUE(lines[0].starts_with(prefix)) << lines[0];
  EXPECT_GT(lines[0].size(), prefix.size()) << "the resolver's message is missing";
}

// Lookups that wait until all of them have started: run one after the other, they would fail.
TEST(Resolve, LookupsRunAtTheSameTimeAndOnlyForNames) {
  struct Gate {
    std::mutex mu;
    std::condition_variable cv;
    int started = 0;
    std::vector<std::string> hosts;
  };
  auto gate = std::make_shared<Gate>();
  const int names = 3;
  ResolveOptions opts;
  opts.lookup = [gate](const std::string& host) -> Result<std::vector<std::string>> {
    std::unique_lock lock(gate->mu);
    gate->hosts.push_back(host);
    ++gate->started;
    gate->cv.notify_all();
    if (!gate->cv.wait_for(lock, std::chrono::seconds(5), [&] { return gate->started == names; })) {
      return fail("not in parallel");
    }
    if (host == "two.example") return std::vector<std::string>{"192.0.2.2", "192.0.2.3"};
    if (host == "none.example") return std::vector<std::string>{};
    return std::vector<std::string>{"192.0.2.1"};
  };
  RingLog log;
  std::vector<Server> out =
      resolveServers({withHost("one.example"), withHost("10.0.0.1"), withHost("two.example"),
                      withHost("none.example"), withHost("::1")},
                     log, opts);
  EXPECT_EQ(out[0].IP, "192.0.2.1");
  EXPECT_EQ(out[1].IP, "");
  EXPECT_EQ(out[2].IP, "192.0.2.2");  // the first of two
  EXPECT_EQ(out[2].SNI, "two.example");
  EXPECT_EQ(out[3].IP, "");  // success without an address leaves the server as it was
  EXPECT_EQ(out[3].SNI, "");
  EXPECT_EQ(out[4].IP, "");
  EXPECT_TRUE(log.tail(10).empty()) << ::testing::PrintToString(log.tail(10));
  std::lock_guard lock(gate->mu);
  EXPECT_EQ(gate->hosts.size(), size_t(names));
}

// A host named by several servers is looked up once; every server naming it gets the answer, and a
// failure is logged for each of them as before.
TEST(Resolve, EachDistinctHostIsLookedUpOnce) {
  struct Count {
    std::mutex mu;
    std::map<std::string, int> calls;
  };
  auto count = std::make_shared<Count>();
  ResolveOptions opts;
  opts.lookup = [count](const std::string& host) -> Result<std::vector<std::string>> {
    {
      std::lock_guard lock(count->mu);
      ++count->calls[host];
    }
    if (host == "nx.example") return fail("no such host");
    return std::vector<std::string>{host == "a.example" ? "192.0.2.1" : "192.0.2.2"};
  };
  RingLog log;
  std::vector<Server> out =
      resolveServers({withHost("a.example"), withHost("b.example", "front.example"),
                      withHost("a.example"), withHost("192.0.2.50"), withHost("nx.example"),
                      withHost("a.example"), withHost("nx.example"), withHost("b.example")},
                     log, opts);
  ASSERT_EQ(out.size(), 8u);
  for (int i : {0, 2, 5}) {
    EXPECT_EQ(out[i].IP, "192.0.2.1") << i;
    EXPECT_EQ(out[i].SNI, "a.example") << i;
  }
  EXPECT_EQ(out[1].IP, "192.0.2.2");
  EXPECT_EQ(out[1].SNI, "front.example");
  EXPECT_EQ(out[7].IP, "192.0.2.2");
  EXPECT_EQ(out[7].SNI, "b.example");
  for (int i : {3, 4, 6}) EXPECT_EQ(out[i].IP, "") << i;
  EXPECT_EQ(log.tail(10),
            (std::vector<std::string>{"не удалось найти IP сервера nx.example: no such host",
                                      "не удалось найти IP сервера nx.example: no such host"}));
  std::lock_guard lock(count->mu);
  EXPECT_EQ(count->calls,
            (std::map<std::string, int>{{"a.example", 1}, {"b.example", 1}, {"nx.example", 1}}));
}

// A subscription of many names runs at most 32 lookups at a time, and every name is still looked
// up and answered.
TEST(Resolve, AtMost32LookupsRunAtOnce) {
  struct Load {
    std::mutex mu;
    int running = 0;
    int most = 0;
    int calls = 0;
  };
  auto load = std::make_shared<Load>();
  ResolveOptions opts;
  opts.lookup = [load](const std::string& host) -> Result<std::vector<std::string>> {
    {
      std::lock_guard lock(load->mu);
      ++load->calls;
      load->most = std::max(load->most, ++load->running);
    }
    // Long enough for the lookups to overlap.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::lock_guard lock(load->mu);
    --load->running;
    return std::vector<std::string>{"192.0.2." + host.substr(1, host.find('.') - 1)};
  };
  std::vector<Server> in;
  for (int i = 0; i < 200; ++i) in.push_back(withHost(numberedHost("h", i)));
  RingLog log;
  std::vector<Server> out = resolveServers(in, log, opts);
  for (int i = 0; i < 200; ++i) EXPECT_EQ(out[i].IP, numberedHost("192.0.2.", i, "")) << i;
  EXPECT_TRUE(log.tail(10).empty()) << ::testing::PrintToString(log.tail(10));
  std::lock_guard lock(load->mu);
  EXPECT_EQ(load->calls, 200);
  EXPECT_LE(load->most, 32);
  EXPECT_GT(load->most, 1) << "the lookups ran one after the other";
}

// When the deadline passes with names still waiting for a free worker, those names are reported
// like a late lookup and never looked up afterwards.
TEST(Resolve, NamesLeftAtTheDeadlineAreReportedAndNotLookedUp) {
  struct Gate {
    std::mutex mu;
    std::condition_variable cv;
    bool release = false;
    int started = 0;
    int returned = 0;
  };
  auto gate = std::make_shared<Gate>();
  ResolveOptions opts;
  opts.deadline = std::chrono::seconds(1);  // ample for the 32 workers to take their names
  opts.lookup = [gate](const std::string&) -> Result<std::vector<std::string>> {
    std::unique_lock lock(gate->mu);
    ++gate->started;
    gate->cv.wait(lock, [&] { return gate->release; });
    ++gate->returned;
    gate->cv.notify_all();
    return std::vector<std::string>{"192.0.2.1"};
  };
  std::vector<Server> in;
  for (int i = 0; i < 40; ++i) in.push_back(withHost(numberedHost("w", i)));
  {
    RingLog log;
    std::vector<Server> out = resolveServers(in, log, opts);
    for (const Server& s : out) EXPECT_EQ(s.IP, "") << s.Host;
    std::vector<std::string> lines = log.tail(100);
    ASSERT_EQ(lines.size(), 40u);
    for (int i = 0; i < 40; ++i) {
      EXPECT_EQ(lines[i], numberedHost("не удалось найти IP сервера w", i,
                                       ".example: истекло время ожидания ответа"));
    }
  }
  std::unique_lock lock(gate->mu);
  EXPECT_EQ(gate->started, 32);
  gate->release = true;
  gate->cv.notify_all();
  EXPECT_TRUE(
      gate->cv.wait_for(lock, std::chrono::seconds(5), [&] { return gate->returned == 32; }));
  EXPECT_EQ(gate->started, 32) << "a name was looked up after the deadline";
}

// A lookup that outlives the deadline is reported and abandoned; when it finally returns it
// writes only into state it shares, long after the call and its log are gone.
TEST(Resolve, LateLookupIsLoggedAndAbandoned) {
  struct Gate {
    std::mutex mu;
    std::condition_variable cv;
    bool release = false;
    bool returned = false;
  };
  auto gate = std::make_shared<Gate>();
  ResolveOptions opts;
  opts.deadline = std::chrono::milliseconds(200);
  opts.lookup = [gate](const std::string& host) -> Result<std::vector<std::string>> {
    if (host != "slow.example") return std::vector<std::string>{"192.0.2.9"};
    std::unique_lock lock(gate->mu);
    gate->cv.wait(lock, [&] { return gate->release; });
    gate->returned = true;
    gate->cv.notify_all();
    return std::vector<std::string>{"192.0.2.10"};
  };
  {
    auto log = std::make_unique<RingLog>();
    std::vector<Server> out =
        resolveServers({withHost("slow.example"), withHost("fast.example")}, *log, opts);
    EXPECT_EQ(out[0].IP, "");
    EXPECT_EQ(out[0].SNI, "");
    EXPECT_EQ(out[1].IP, "192.0.2.9");
    std::vector<std::string> lines = log->tail(10);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with("не удалось найти IP сервера slow.example: ")) << lines[0];
  }
  std::unique_lock lock(gate->mu);
  gate->release = true;
  gate->cv.notify_all();
  EXPECT_TRUE(gate->cv.wait_for(lock, std::chrono::seconds(5), [&] { return gate->returned; }));
}

}  // namespace
}  // namespace murn
