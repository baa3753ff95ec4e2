/*
 * Tests how the command line picks a role and an import link, and how a running instance comes to
 * its end. The first two tests are tables over pure functions. The other two run real servers and
 * threads: one closes the last event stream and measures when the watcher calls shutdown, the
 * other stops the listener under a busy request and counts the calls. Shutdown is replaced by a
 * callback that records the call, so the test process lives on, and short grace periods keep the
 * waits small.
 */
#include "roles/roles.h"
#include "roles/ui_role.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "http/loopback_client.h"
#include "support/env_guard.h"
#include "support/fixture_server.h"
#include "support/raw_conn.h"
#include "support/served_app.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace murn {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::ServedApp;
using test::testToken;

// A flag counts only as the first argument and with the exact number of values: --helper needs
// four, so six entries with the program name. Whatever does not fit falls back to the UI role.
TEST(Roles, RoleDispatch) {
  using V = std::vector<std::string>;
  struct Row {
    const char* name;
    V args;
    Role role;
  } rows[] = {
      {"no arguments", {"murn"}, Role::ui},
      {"helper with four values", {"murn", "--helper", "a", "t", "c", "p"}, Role::helper},
      {"helper with three values", {"murn", "--helper", "a", "t", "c"}, Role::ui},
      {"helper with five values", {"murn", "--helper", "a", "t", "c", "p", "x"}, Role::ui},
      {"helper not first", {"murn", "a", "--helper", "t", "c", "p"}, Role::ui},
      {"uninstall", {"murn", "--uninstall"}, Role::uninstaller},
      {"uninstall and more", {"murn", "--uninstall", "x"}, Role::ui},
      {"uninstall in capitals", {"murn", "--UNINSTALL"}, Role::ui},
      {"restore proxy", {"murn", "--restore-proxy"}, Role::restoreProxy},
      {"restore proxy and more", {"murn", "--restore-proxy", "x"}, Role::ui},
      {"restore proxy not first", {"murn", "x", "--restore-proxy"}, Role::ui},
      {"a link", {"murn", "murn://import?url=x"}, Role::ui},
  };
  for (const Row& r : rows) EXPECT_EQ(roleOf(r.args), r.role) << r.name;
}

// The arguments come without the program name. A link is taken only if its decoded url is https
// and its host is that of the site or, as with api.murn.example, one below it; others are passed
// over and the search goes on. Form decoding makes s%3Fa%3D1+2 into s?a=1 2, with the plus as a
// blank.
TEST(Roles, ImportArg) {
  const std::string site = "https://murn.example";
  using V = std::vector<std::string>;
  struct Row {
    const char* name;
    V args;
    std::string link;
  } rows[] = {
      {"none", {}, ""},
      {"plain",
       {"murn://import?url=https%3A%2F%2Fmurn.example%2Fsub%2F1"},
       "https://murn.example/sub/1"},
      {"prefix in capitals",
       {"MURN://import?url=https://api.murn.example/s"},
       "https://api.murn.example/s"},
      {"form decoding",
       {"murn://x?a=1&url=https://murn.example/s%3Fa%3D1+2"},
       "https://murn.example/s?a=1 2"},
      {"without the two slashes", {"murn:import?url=https://murn.example/s"}, ""},
      {"other host", {"murn://import?url=https://evil.example/s"}, ""},
      {"other scheme", {"murn://import?url=http://murn.example/s"}, ""},
      {"no url parameter", {"murn://import?u=https://murn.example/s"}, ""},
      {"first acceptable wins",
       {"murn://i?url=https://evil.example/s", "word", "murn://i?url=https://murn.example/a",
        "murn://i?url=https://murn.example/b"},
       "https://murn.example/a"},
      {"broken pair elsewhere in the query",
       {"murn://i?x=%zz&url=https://murn.example/c"},
       "https://murn.example/c"},
      {"too short", {"murn://"}, ""},
  };
  for (const Row& r : rows) EXPECT_EQ(importArg(r.args, site), r.link) << r.name;
}

TEST(Roles, WatcherEndsTheInstanceAfterTheLastStreamCloses) {
  std::atomic<bool> ended = false;
  // Not atomic: the shutdown callback writes it on the watcher thread, and the test reads it only
  // after joining that thread.
  Clock::time_point endedAt;
  AppOptions o;
  o.watchPeriod = 50ms;
  o.graceSeen = 400ms;
  // Far longer than the test, so an end within the limits below can only come from graceSeen.
  o.graceNeverSeen = 100s;
  o.shutdown = [&](int code) {
    EXPECT_EQ(code, 0);
    endedAt = Clock::now();
    ended = true;
  };
  ServedApp s(o);
  s.app().page.started();
  std::thread watcher([&] { s.app().page.watch([&] { s.app().opts.shutdown(0); }); });
  auto ev = test::EventReader::open(s.port(), std::string("/api/events?t=") + testToken, "");
  // Waiting for a first event makes sure the instance has served the stream before the sleep
  // begins.
  ASSERT_TRUE(ev && ev->next(5s));
  std::this_thread::sleep_for(700ms);  // past the grace, with the stream open
  EXPECT_FALSE(ended) << "ended while a stream was open";
  // Taken before the close: the instance may see the stream end before close() returns here.
  auto closed = Clock::now();
  ev->close();
  watcher.join();
  EXPECT_TRUE(ended);
  EXPECT_GE(endedAt - closed, 400ms);
  // Grace, period, notice, and slack generous for a loaded machine.
  EXPECT_LE(endedAt - closed, 400ms + 50ms + 200ms + 5s);
}

// Serving that stops (the listener failed) ends the instance through the exit sequence at once,
// while a handler is still busy; the window watcher is gone before the App may go, so it neither
// touches a dead App nor runs the exit sequence a second time.
TEST(Roles, ServingThatStopsEndsThroughTheExitSequenceAtOnce) {
  test::TempDir dir;
  test::EnvGuard env;
  env.set("XDG_CONFIG_HOME", dir.file("config"));
  // Held by pointer so that the test can destroy it midway, which is what lets the hanging request
  // go.
  auto subs = std::make_unique<test::FixtureServer>();
  subs->route("/sub", [](const test::FixtureRequest&) {
    test::FixtureReply r;
    r.hang = true;  // until the subscription server goes
    return r;
  });

  // Port 0 lets the system choose a free port. The listener comes before the App because the
  // options need the real number.
  Result<std::unique_ptr<HttpServer>> server = HttpServer::listen(0);
  ASSERT_TRUE(server) << server.error().text;
  int port = (*server)->port();
  std::atomic<int> exits = 0;
  std::atomic<bool> returned = false;
  std::atomic<bool> exitedBeforeReturn = false;
  AppOptions o;
  o.siteBase = "https://murn.example";
  o.dataDir = dir.file("data");
  o.port = port;
  o.watchPeriod = 50ms;
  o.graceNeverSeen = 1500ms;
  o.graceSeen = 1500ms;
  o.shutdown = [&](int code) {
    EXPECT_EQ(code, 0);
    // returned is set right after runInstance, so finding it still false here shows that the exit
    // sequence ran inside that call.
    if (!returned) exitedBeforeReturn = true;
    ++exits;
  };
  App app(o);
  std::thread instance([&] {
    runInstance(app, **server, "");
    returned = true;
  });
  // An answer to /ping shows that the instance thread is serving; stopping earlier would test a
  // server that never ran.
  ASSERT_TRUE(test::waitUntil([&] {
    auto ping = loopbackRequest(port, {.target = "/ping", .timeout = 1s});
    return ping && ping->body == "murn";
  }));

  app.store.adoptLink(subs->url("/sub"));
  // The request runs on its own thread as it cannot finish yet. Its 60 s timeout outlasts the
  // checks below, so it does not end by itself and make the handler look finished.
  auto busy = std::async(std::launch::async, [&] {
    return loopbackRequest(port, {.method = "POST",
                                  .target = "/api/refresh",
                                  .headers = {{"X-Murn-Token", app.token}},
                                  .body = "{}",
                                  .timeout = 60s});
  });
  // A hit at the subscription server means that the refresh handler is now stuck in its fetch, the
  // state in which serving has to stop.
  test::waitUntil([&] { return subs->hits() > 0; });
  ASSERT_EQ(subs->hits(), 1);

  // stop() gets its own thread, since calling it here would block the test before it could release
  // the handler.
  std::thread stopper([&] { (*server)->stop(); });  // waits for the busy handler
  // This join must return while the handler still hangs; the zero wait below confirms that the
  // request has no reply yet.
  instance.join();
  EXPECT_TRUE(exitedBeforeReturn) << "serving ended without the exit sequence";
  EXPECT_EQ(exits, 1);
  EXPECT_EQ(busy.wait_for(0s), std::future_status::timeout) << "the handler was waited for";

  // Past the grace a watcher still running would run the exit sequence again.
  std::this_thread::sleep_for(1500ms + 500ms);
  EXPECT_EQ(exits, 1);

  // The order matters: dropping the subscription server frees the handler, which completes the
  // request and lets stop() return. Joining the stopper first would wait on a handler that nothing
  // has released.
  subs.reset();  // the busy handler ends
  (void)busy.get();
  stopper.join();
}

}  // namespace
}  // namespace murn
