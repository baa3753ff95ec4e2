#include "http/http_server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "http/loopback_client.h"
#include "os/files.h"
#include "os/process.h"
#include "support/child_fixture.h"
#include "support/other_platform.h"
#include "support/raw_conn.h"
#include "support/wait.h"

namespace murn {
namespace {

using namespace std::chrono_literals;
using test::EventReader;
using test::RawConn;

// A server on a free port, serving in its own thread until the test ends.
class Served {
 public:
  explicit Served(HttpHandler h) {
    auto s = HttpServer::listen(0);
    EXPECT_TRUE(s.has_value()) << (s ? "" : s.error().text);
    server_ = std::move(*s);
    thread_ = std::thread([this, h = std::move(h)] { server_->serve(h); });
  }
  ~Served() {
    server_->stop();
    thread_.join();
  }
  int port() const { return server_->port(); }
  HttpServer& server() { return *server_; }

 private:
  std::unique_ptr<HttpServer> server_;
  std::thread thread_;
};

void echo(Response& res, Request& req) {
  res.setHeader("Content-Type", "text/plain");
  res.setHeader("X-Host", req.host);
  res.write(req.method + " " + req.path + " ?" + req.rawQuery +
            " tok=" + req.header("x-murn-token"));
}

TEST(HttpServer, SecondListenerOnTheSamePortFails) {
  auto first = HttpServer::listen(0);
  ASSERT_TRUE(first.has_value());
  int port = (*first)->port();
  EXPECT_FALSE(HttpServer::listen(port).has_value());

  // Not even a socket that asks for address reuse gets the port.
  namespace net = boost::asio;
  net::io_context ioc;
  net::ip::tcp::acceptor other(ioc);
  boost::system::error_code ec;
  other.open(net::ip::tcp::v4(), ec);
  other.set_option(net::socket_base::reuse_address(true), ec);
  other.bind({net::ip::make_address_v4("127.0.0.1"), static_cast<unsigned short>(port)}, ec);
  if (!ec) other.listen(16, ec);
  EXPECT_TRUE(ec) << "a second socket could listen on the program's port";
}

TEST(HttpServer, PortCanBeTakenAgainRightAfterTheServerEnds) {
  int port = 0;
  {
    Served s([](Response& res, Request&) { res.write("x"); });
    port = s.port();
    // A connection that the server closes first leaves its side in TIME_WAIT.
    auto c = RawConn::open(port);
    ASSERT_TRUE(c);
    c->send("GET / HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n");
    EXPECT_TRUE(c->waitClosed(5s));
  }
  auto again = HttpServer::listen(port);
  EXPECT_TRUE(again.has_value()) << (again ? "" : again.error().text);
}

TEST(HttpServer, RequestPartsAndKeepAlive) {
  Served s(echo);
  auto c = RawConn::open(s.port());
  ASSERT_TRUE(c);
  c->send("GET /a/b?x=1&t=2 HTTP/1.1\r\nHost: 127.0.0.1:5\r\nX-Murn-Token: abc\r\n\r\n");
  ASSERT_TRUE(c->readUntil("tok=abc", 5s)) << c->received();
  EXPECT_NE(c->received().find("X-Host: 127.0.0.1:5"), std::string::npos);
  EXPECT_NE(c->received().find("GET /a/b ?x=1&t=2"), std::string::npos);
  // The same connection serves the next request, an absolute-form one.
  c->received().clear();
  c->send("POST http://127.0.0.1:7/p?q HTTP/1.1\r\nHost: other\r\nContent-Length: 0\r\n\r\n");
  ASSERT_TRUE(c->readUntil("tok=", 5s)) << c->received();
  EXPECT_NE(c->received().find("X-Host: 127.0.0.1:7"), std::string::npos) << c->received();
  EXPECT_NE(c->received().find("POST /p ?q"), std::string::npos) << c->received();
  EXPECT_FALSE(c->peerClosed());
}

TEST(HttpServer, UnreadBodyDoesNotSpillIntoTheNextRequest) {
  Served s([](Response& res, Request& req) {
    if (req.path == "/read")
      res.write("[" + req.readBody(4) + "]");
    else
      res.write("ok " + req.path);
  });
  auto c = RawConn::open(s.port());
  ASSERT_TRUE(c);
  c->send("POST /skip HTTP/1.1\r\nHost: h\r\nContent-Length: 10\r\n\r\n0123456789");
  c->send("POST /read HTTP/1.1\r\nHost: h\r\nContent-Length: 10\r\n\r\nabcdefghij");
  c->send("GET /last HTTP/1.1\r\nHost: h\r\n\r\n");
  ASSERT_TRUE(c->readUntil("ok /last", 5s)) << c->received();
  EXPECT_NE(c->received().find("ok /skip"), std::string::npos);
  EXPECT_NE(c->received().find("[abcd]"), std::string::npos);
}

TEST(HttpServer, ExpectContinueIsAnsweredWhenTheBodyIsRead) {
  Served s([](Response& res, Request& req) { res.write("got " + req.readBody(100)); });
  auto c = RawConn::open(s.port());
  ASSERT_TRUE(c);
  c->send("POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\nExpect: 100-continue\r\n\r\n");
  ASSERT_TRUE(c->readUntil("100 Continue\r\n\r\n", 5s)) << c->received();
  c->send("abc");
  EXPECT_TRUE(c->readUntil("got abc", 5s)) << c->received();
}

TEST(HttpServer, ReplyHasLengthAndStatus) {
  Served s([](Response& res, Request&) {
    res.setStatus(403);
    res.setHeader("Content-Type", "application/json");
    res.write("{\"error\":");
    res.write("\"forbidden\"}\n");
  });
  auto r = loopbackRequest(s.port(), {.method = "GET", .target = "/x"});
  ASSERT_TRUE(r.has_value()) << r.error().text;
  EXPECT_EQ(r->status, 403);
  EXPECT_EQ(r->body, "{\"error\":\"forbidden\"}\n");
  EXPECT_EQ(r->header("content-length"), "22");
  EXPECT_EQ(r->header("Content-Type"), "application/json");
}

TEST(HttpServer, MalformedRequestGets400AndClose) {
  Served s(echo);
  auto c = RawConn::open(s.port());
  ASSERT_TRUE(c);
  c->send("NOT HTTP AT ALL\r\n\r\n");
  EXPECT_TRUE(c->waitClosed(5s));
  EXPECT_EQ(c->received().rfind("HTTP/1.1 400", 0), 0u) << c->received();
}

TEST(HttpServer, FlushStreamsPiecesAsTheyAreWritten) {
  std::mutex mu;
  std::condition_variable cv;
  int step = 0;
  Served s([&](Response& res, Request&) {
    res.setHeader("Content-Type", "text/event-stream");
    res.write("data: one\n\n");
    res.flush();
    std::unique_lock lock(mu);
    cv.wait_for(lock, 5s, [&] { return step == 1; });
    res.write("data: two\n\n");
  });
  auto r = EventReader::open(s.port(), "/events", "");
  ASSERT_TRUE(r);
  EXPECT_NE(r->head(5s).find("Transfer-Encoding: chunked"), std::string::npos) << r->head(0s);
  EXPECT_EQ(r->next(5s), "one");
  EXPECT_EQ(r->next(200ms), std::nullopt);  // "two" waits for the step
  {
    std::lock_guard lock(mu);
    step = 1;
  }
  cv.notify_all();
  EXPECT_EQ(r->next(5s), "two");
  EXPECT_EQ(r->next(5s), std::nullopt);  // the last chunk ends the stream
}

TEST(HttpServer, ClosedClientIsNoticedWithoutWriting) {
  std::atomic<bool> noticed = false;
  std::atomic<bool> started = false;
  Served s([&](Response& res, Request&) {
    res.flush();
    started = true;
    noticed = test::waitUntil([&] { return res.clientGone(); });
  });
  auto c = RawConn::open(s.port());
  ASSERT_TRUE(c);
  c->send("GET / HTTP/1.1\r\nHost: h\r\n\r\n");
  ASSERT_TRUE(test::waitUntil([&] { return started.load(); }));
  std::this_thread::sleep_for(300ms);  // an open client: nothing is noticed in that time
  EXPECT_FALSE(noticed) << "an open client was taken for gone";
  c->close();
  EXPECT_TRUE(test::waitUntil([&] { return noticed.load(); }));
}

// A streaming handler asleep in wait(): each of the three ends it, and nothing else does.
TEST(HttpServer, WaitEndsOnDeadlineSignalOrDeparture) {
  using WaitEnd = Response::WaitEnd;
  Slot<Signal> wake;
  std::mutex mu;
  std::vector<WaitEnd> ends;
  std::atomic<bool> started = false;
  Served s([&](Response& res, Request&) {
    res.flush();
    started = true;
    for (;;) {
      WaitEnd end = res.wait(wake, std::chrono::steady_clock::now() + 300ms);
      std::lock_guard lock(mu);
      ends.push_back(end);
      if (end == WaitEnd::gone || ends.size() > 50) return;
    }
  });
  auto count = [&](WaitEnd e) {
    std::lock_guard lock(mu);
    return std::count(ends.begin(), ends.end(), e);
  };
  auto c = RawConn::open(s.port());
  ASSERT_TRUE(c);
  c->send("GET / HTTP/1.1\r\nHost: h\r\n\r\n");
  ASSERT_TRUE(test::waitUntil([&] { return started.load(); }));

  // Two deadlines pass, and nothing else ends a wait.
  EXPECT_TRUE(test::waitUntil([&] { return count(WaitEnd::deadline) >= 2; })) << "deadline";
  EXPECT_EQ(count(WaitEnd::signal), 0) << "deadline";
  EXPECT_EQ(count(WaitEnd::gone), 0) << "an open client was taken for gone";

  wake.offer(Signal{});
  test::waitUntil([&] { return count(WaitEnd::signal) > 0; });
  EXPECT_EQ(count(WaitEnd::signal), 1) << "signal";
  EXPECT_FALSE(wake.poll()) << "the signal was taken by the wait";

  c->close();
  test::waitUntil([&] { return count(WaitEnd::gone) > 0; });
  EXPECT_EQ(count(WaitEnd::gone), 1) << "departure";
}

TEST(HttpServer, ManyConnectionsAreServedAtOnce) {
  // Every handler waits until all of them run: this only ends when each connection has a
  // thread of its own.
  constexpr int conns = 40;
  std::mutex mu;
  std::condition_variable cv;
  int inside = 0;
  Served s([&](Response& res, Request&) {
    std::unique_lock lock(mu);
    ++inside;
    cv.notify_all();
    bool all = cv.wait_for(lock, 20s, [&] { return inside >= conns; });
    res.write(all ? "all" : "alone");
  });
  std::vector<std::thread> clients;
  std::atomic<int> good = 0;
  for (int i = 0; i < conns; ++i) {
    clients.emplace_back([&] {
      auto r = loopbackRequest(s.port(), {.target = "/", .timeout = 30s});
      if (r && r->body == "all") ++good;
    });
  }
  for (auto& t : clients) t.join();
  EXPECT_EQ(good, conns);
}

TEST(HttpServer, SlowHeaderIsDroppedAfterTenSecondsWhileOthersAreServed) {
  Served s(echo);
  auto slow = RawConn::open(s.port());
  ASSERT_TRUE(slow);
  auto start = std::chrono::steady_clock::now();
  slow->send("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n");  // the head never ends

  // Meanwhile others are served at once; a kept-alive connection that then waits for its next
  // request is dropped after 10 s as well.
  auto idle = RawConn::open(s.port());
  ASSERT_TRUE(idle);
  idle->send("GET /first HTTP/1.1\r\nHost: h\r\n\r\n");
  ASSERT_TRUE(idle->readUntil("GET /first", 5s));
  for (int i = 0; i < 3; ++i) {
    auto r = loopbackRequest(s.port(), {.target = "/other", .timeout = 5s});
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->status, 200);
  }

  EXPECT_FALSE(slow->waitClosed(std::chrono::duration_cast<std::chrono::milliseconds>(
      8500ms - (std::chrono::steady_clock::now() - start))));
  EXPECT_TRUE(slow->waitClosed(12s));
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, 9s);
  EXPECT_LE(took, 20s);  // 10 s, generous for a loaded machine

  EXPECT_TRUE(idle->waitClosed(3s)) << "the idle kept-alive connection";
}

TEST(HttpServer, StopEndsOpenConnections) {
  auto srv = HttpServer::listen(0);
  ASSERT_TRUE(srv.has_value());
  HttpServer& server = **srv;
  std::thread t([&] {
    server.serve([](Response& res, Request&) {
      res.flush();
      (void)test::waitUntil([&] { return res.clientGone(); }, std::chrono::minutes(1));
    });
  });
  auto streaming = EventReader::open(server.port(), "/", "");
  ASSERT_TRUE(streaming);
  ASSERT_FALSE(streaming->head(5s).empty());
  auto waiting = RawConn::open(server.port());  // in the middle of a head
  ASSERT_TRUE(waiting);
  waiting->send("GET / HTTP/1.1\r\n");
  std::this_thread::sleep_for(100ms);
  server.stop();
  t.join();
  EXPECT_TRUE(waiting->waitClosed(2s));
  EXPECT_TRUE(streaming->conn().waitClosed(2s));
  EXPECT_FALSE(probePort(server.port(), 500ms));
}

// --- Hostile local clients ---
// A handler as the control server's guard is: "/ping" answers to anyone; a request without the
// token "t" is refused with 403 before its body is read; "/read" with the token reads the body;
// other paths with the token are unknown (404).
void guarded(Response& res, Request& req) {
  if (req.path == "/ping") {
    res.write("murn");
    return;
  }
  if (req.header("X-Murn-Token") != "t") {
    res.setStatus(403);
    res.write("{\"error\":\"forbidden\"}\n");
    return;
  }
  if (req.path == "/read") {
    res.write("got " + std::to_string(req.readBody(65536).size()));
    return;
  }
  res.setStatus(404);
  res.write("404 page not found\n");
}

// The wait is generous: during a flood the ping's connection is queued behind the flood's, and
// under Wine every accepted connection costs a new thread of about 10 ms (300 of them: seconds).
bool pingAnswers(int port) {
  auto r = loopbackRequest(port, {.target = "/ping", .timeout = 10s});
  return r && r->status == 200 && r->body == "murn";
}

// Asks "/ping" every 100 ms until stopped; counts the answers and the failures.
class Pinger {
 public:
  explicit Pinger(int port)
      : thread_([this, port] {
          while (!stop_) {
            (pingAnswers(port) ? ok : bad)++;
            std::this_thread::sleep_for(100ms);
          }
        }) {}
  ~Pinger() { finish(); }
  void finish() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  std::atomic<int> ok = 0;
  std::atomic<int> bad = 0;

 private:
  std::atomic<bool> stop_ = false;
  std::thread thread_;
};

// Threads and descriptors of a process ("self" or a process id); -1 where /proc is not there.
struct Counts {
  int threads = -1;
  int fds = -1;
};

Counts countsOf(const std::string& pid) {
  Counts c;
#ifdef __linux__
  if (Result<std::string> st = readFile("/proc/" + pid + "/status")) {
    size_t at = st->find("\nThreads:");
    if (at != std::string::npos) c.threads = std::atoi(st->c_str() + at + 9);
  }
  std::error_code ec;
  int n = 0;
  for (auto it = std::filesystem::directory_iterator("/proc/" + pid + "/fd", ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
    ++n;
  if (!ec) c.fds = n;
#else
  (void)pid;
#endif
  return c;
}

// Waits until both figures are back at `before` (or below); returns the last reading.
Counts settleTo(const std::string& pid, Counts before) {
  Counts now;
  test::waitUntil(
      [&] {
        now = countsOf(pid);
        return now.threads <= before.threads && now.fds <= before.fds;
      },
      10s, 100ms);
  return now;
}

std::chrono::milliseconds since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               t);
}

// Each hostile client is dropped within its bound, while "/ping" answers throughout.
TEST(HostileClients, IdleAfterOneRequestIsDroppedAfterTenSeconds) {
  Served s(guarded);
  Pinger pinger(s.port());
  auto c = RawConn::open(s.port());
  ASSERT_TRUE(c);
  c->send("GET /ping HTTP/1.1\r\nHost: h\r\n\r\n");
  ASSERT_TRUE(c->readUntil("murn", 5s)) << c->received();
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_TRUE(c->waitClosed(25s));
  EXPECT_GE(since(t0), 9s);
  EXPECT_LE(since(t0), 20s);  // 10 s, generous for a loaded machine
  pinger.finish();
  EXPECT_EQ(pinger.bad, 0);
  EXPECT_GT(pinger.ok, 0);
}

TEST(HostileClients, StalledBodyAfterARefusalGetsItsAnswerAndTheCloseAtOnce) {
  Served s(guarded);
  struct Row {
    const char* name;
    const char* head;
    const char* status;
  } rows[] = {
      {"403 without the token", "POST /read HTTP/1.1\r\nHost: h\r\nContent-Length: 100000\r\n\r\n",
       "HTTP/1.1 403"},
      {"404 with the token",
       "POST /nowhere HTTP/1.1\r\nHost: h\r\nX-Murn-Token: t\r\nContent-Length: 100000\r\n\r\n",
       "HTTP/1.1 404"},
      {"403 with a chunked body",
       "POST /read HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n"
       "\r\n10000\r\n",
       "HTTP/1.1 403"},
  };
  for (const Row& r : rows) {
    auto c = RawConn::open(s.port());
    ASSERT_TRUE(c);
    auto t0 = std::chrono::steady_clock::now();
    c->send(std::string(r.head) + "0123456789");  // and then nothing more
    EXPECT_TRUE(c->readUntil(r.status, 3s)) << r.name << ": " << c->received();
    EXPECT_TRUE(c->waitClosed(3s)) << r.name;
    EXPECT_LE(since(t0), 3s) << r.name;
    EXPECT_TRUE(pingAnswers(s.port())) << r.name;
  }
}

TEST(HostileClients, StalledBodyAfterAnAcceptedRequestIsDroppedAfterTenSeconds) {
  Served s(guarded);
  Pinger pinger(s.port());
  auto c = RawConn::open(s.port());
  ASSERT_TRUE(c);
  auto t0 = std::chrono::steady_clock::now();
  c->send("POST /read HTTP/1.1\r\nHost: h\r\nX-Murn-Token: t\r\nContent-Length: 1000\r\n\r\n0123");
  EXPECT_TRUE(c->waitClosed(25s));
  EXPECT_GE(since(t0), 9s);
  EXPECT_LE(since(t0), 20s);  // 10 s, generous for a loaded machine
  pinger.finish();
  EXPECT_EQ(pinger.bad, 0);
  EXPECT_GT(pinger.ok, 0);
}

TEST(HostileClients, ThreeHundredIdleConnectionsCostAtMostSixtyFourThreads) {
  Served s(guarded);
  std::this_thread::sleep_for(200ms);  // the server's own threads are up before the count
  Counts before = countsOf("self");
  Pinger pinger(s.port());
  std::vector<std::unique_ptr<RawConn>> idle;
  auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < 300; ++i) {
    auto c = RawConn::open(s.port());
    ASSERT_TRUE(c) << i;
    idle.push_back(std::move(c));
  }
  auto opened = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(1s);
  Counts during = countsOf("self");
  // Every one is closed: most at once to make room, the rest when their 10 s from the accept are
  // over. The bound is generous: under Wine the server accepts the last ones seconds after the
  // client opened them (seen: 12.5 s after the last opening).
  int closed = 0;
  for (auto& c : idle) closed += c->waitClosed(std::max(1ms, 30s - since(opened))) ? 1 : 0;
  std::printf("300 opened in %lld ms, all closed %lld ms after the last\n",
              static_cast<long long>((opened - t0) / 1ms),
              static_cast<long long>(since(opened).count()));
  EXPECT_EQ(closed, 300);
  EXPECT_LE(since(opened), 20s);
  pinger.finish();
  EXPECT_EQ(pinger.bad, 0);
  EXPECT_GT(pinger.ok, 0);
  idle.clear();
  Counts after = settleTo("self", before);
#ifdef __linux__
  // The test's own pinger thread counts once.
  EXPECT_LE(during.threads, before.threads + 64 + 2);
  EXPECT_LE(after.threads, before.threads);
  EXPECT_LE(after.fds, before.fds);
#endif
  std::printf("threads %d -> %d -> %d, descriptors %d -> %d -> %d\n", before.threads,
              during.threads, after.threads, before.fds, during.fds, after.fds);
}

// Clients that send request after request and never read a reply: once the replies fill their
// connections, the server's writes wait on them. Such a connection counts as waiting and makes
// room for a new one, so the page's own request is answered while 64 of them are connected.
TEST(HostileClients, ClientsThatNeverReadTheirRepliesDoNotLockThePageOut) {
  const std::string big(1 << 20, 'x');
  std::atomic<int> replies = 0;
  Served s([&](Response& res, Request& req) {
    if (req.path == "/ping") {
      res.write("murn");
      return;
    }
    ++replies;
    res.write(big);
  });
  std::string pipeline;
  for (int i = 0; i < 16; ++i) pipeline += "GET /big HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  std::vector<std::unique_ptr<RawConn>> readers;
  for (int i = 0; i < 64; ++i) {
    auto c = RawConn::open(s.port());
    ASSERT_TRUE(c) << i;
    ASSERT_TRUE(c->send(pipeline));
    readers.push_back(std::move(c));
  }
  // The replies go on until every connection is full: then their number stays.
  int seen = -1;
  for (auto end = std::chrono::steady_clock::now() + 30s;
       seen != replies && std::chrono::steady_clock::now() < end;) {
    seen = replies;
    std::this_thread::sleep_for(1s);
  }
  ASSERT_GE(replies, 64) << "every connection has had its first request served";
  EXPECT_TRUE(pingAnswers(s.port())) << "the page's request was refused";
}

// A streamed reply that the client does not take: the write ends with a failure after its 10 s
// instead of holding the connection for ever.
TEST(HostileClients, AWriteThatTheClientNeverTakesFails) {
#ifdef _WIN32
  // Seen under Wine 8: the writes of this reply never wait for the client (no failure in 60 s);
  // the connections stuck writing are still shed under the limit (the test above).
  SKIP_ON_THIS_PLATFORM("under Wine a reply's writes never wait for a client that does not read");
#endif
  std::promise<void> failed;
  Served s([&](Response& res, Request&) {
    res.flush();
    const std::string piece(1 << 20, 'x');
    while (res.write(piece)) {
    }
    failed.set_value();
  });
  auto c = RawConn::open(s.port());
  ASSERT_TRUE(c);
  ASSERT_TRUE(c->send("GET /stream HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
  EXPECT_EQ(failed.get_future().wait_for(60s), std::future_status::ready)
      << "the write never failed";
  c->close();
}

#ifdef __linux__
// The server in a child process whose open-files limit is low: a flood of connections runs it out
// of descriptors; it drops connections, answers "/ping" throughout and lives on.
TEST(HostileClients, FloodWithFewDescriptorsDoesNotEndTheProcess) {
  auto child =
      ChildProcess::start("/usr/bin/prlimit", {"--nofile=96:96", test::childFixture(), "serve"});
  ASSERT_TRUE(child) << child.error().text;
  std::string out;
  char buf[256];
  while (out.find('\n') == std::string::npos) {
    size_t n = child->read(buf, sizeof buf);
    if (n == 0) break;
    out.append(buf, n);
  }
  int port = 0;
  char pid[32] = {0};
  ASSERT_EQ(std::sscanf(out.c_str(), "port %d pid %31s", &port, pid), 2) << out;
  ASSERT_TRUE(pingAnswers(port));
  std::this_thread::sleep_for(200ms);  // the connection of that answer is gone before the count
  Counts before = countsOf(pid);

  Pinger pinger(port);
  std::vector<std::unique_ptr<RawConn>> flood;
  for (int i = 0; i < 400; ++i) {
    auto c = RawConn::open(port);
    if (c) {
      c->send("GET /ping HTTP/1.1\r\nHo");  // a head that never ends
      flood.push_back(std::move(c));
    }
  }
  std::this_thread::sleep_for(2s);
  Counts during = countsOf(pid);
  EXPECT_TRUE(pingAnswers(port)) << "during the flood";
  for (auto& c : flood) c->close();
  flood.clear();
  pinger.finish();
  Counts after = settleTo(pid, before);
  EXPECT_TRUE(pingAnswers(port)) << "after the flood";
  EXPECT_EQ(pinger.bad, 0);
  EXPECT_GT(pinger.ok, 0);
  EXPECT_GE(during.fds, 0) << "the child is gone";
  EXPECT_LE(during.fds, 96);
  EXPECT_LE(after.threads, before.threads);
  EXPECT_LE(after.fds, before.fds);
  std::printf("child: threads %d -> %d -> %d, descriptors %d -> %d -> %d\n", before.threads,
              during.threads, after.threads, before.fds, during.fds, after.fds);
  child->kill();
  EXPECT_EQ(child->wait().value_or(-1), 1) << "killed by the test, not ended by itself";
}
#endif

// Memory that runs out now and then on the server's loop thread while clients keep coming (one
// allocation in eight fails there for three seconds): the connections it hits are lost, and the
// process serves on.
TEST(HostileClients, MemoryRunningOutOnTheAcceptPathDoesNotEndTheProcess) {
  auto child = ChildProcess::start(test::childFixture(), {"hungry-serve", "3000"});
  ASSERT_TRUE(child) << child.error().text;
  std::string out;
  char buf[256];
  auto readUntil = [&](std::string_view what) {
    while (out.find(what) == std::string::npos) {
      size_t n = child->read(buf, sizeof buf);
      if (n == 0) return false;
      out.append(buf, n);
    }
    return true;
  };
  ASSERT_TRUE(readUntil("\n")) << out;
  int port = 0;
  ASSERT_EQ(std::sscanf(out.c_str(), "port %d", &port), 1) << out;

  // A few hundred clients, paced so that a slow accept (a new thread costs about 10 ms under Wine)
  // is not still working through them when the hungry time is over.
  int opened = 0;
  auto hungryUntil = std::chrono::steady_clock::now() + 2500ms;
  while (std::chrono::steady_clock::now() < hungryUntil) {
    if (auto c = RawConn::open(port)) {
      c->send("GET /ping HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
      ++opened;
    }
    std::this_thread::sleep_for(8ms);
  }
  ASSERT_TRUE(readUntil("fed")) << "the child ended while hungry: " << out;
  EXPECT_TRUE(pingAnswers(port)) << "after " << opened << " connections while hungry";
  child->kill();
  EXPECT_EQ(child->wait().value_or(-1), 1) << "killed by the test, not ended by itself";
}

TEST(LoopbackClient, RefusedPortIsAnError) {
  int port;
  {
    auto s = HttpServer::listen(0);
    ASSERT_TRUE(s.has_value());
    port = (*s)->port();
  }
  EXPECT_FALSE(loopbackRequest(port, {.timeout = 1s}).has_value());
  EXPECT_FALSE(probePort(port, 200ms));
}

}  // namespace
}  // namespace murn
