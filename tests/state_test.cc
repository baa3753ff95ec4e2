/*
 * Tests the JSON state of the app and the ways a reader gets it: built straight from an App, as
 * the body of "/api/state", and as events on "/api/events". Tests of the object itself drive the
 * store, progress, core, log and data check in-process and compare members with exact values. The
 * others start a ServedApp and read through its port, taking the directly built state, a marker
 * line or the store's subscription as the expected text. Options steer time: a clock the test sets
 * decides how many seconds are counted, and a chosen event period tells ticks from notifications.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

#include "app/app.h"
#include "app/endpoints.h"
#include "data_files.h"
#include "os/files.h"
#include "support/app_state.h"
#include "support/fake_core.h"
#include "support/fixture_server.h"
#include "support/raw_conn.h"
#include "support/served_app.h"
#include "support/temp_dir.h"
#include "support/wait.h"
#include "version.h"

namespace murn {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::EventReader;
using test::ServedApp;
using test::testToken;

// The token travels in the query; a stream opened with a wrong one is answered 403.
std::string eventsTarget() {
  return std::string("/api/events?t=") + testToken;
}

// The whole text is written out, so a member added, renamed or moved breaks the test. The outer
// keys are in alphabetical order, while "settings" keeps an order of its own. With nothing to
// show, "log" and "sub" are null, not empty containers.
TEST(State, FreshAppHasAll20MembersInKeyOrder) {
  App app(AppOptions{.siteBase = "https://murn.example", .isAdmin = [] { return false; }});
  const std::string expected =
      R"({"admin":false,"busy":"","carrier":-1,"check":"","configured":false,"connMode":"",)"
      R"("coreReady":false,"dlDone":0,"dlTotal":0,"error":"","flowedAgo":-1,"log":null,"ping":0,)"
      R"("settings":{"subUrl":"","mode":"proxy","ruDirect":false,"server":-1},)"
      R"("site":"https://murn.example","state":"","sub":null,"subError":"","uptime":0,)"
      R"("version":")" +
      std::string(appVersion) + R"("})";
  // Two ways of writing are held to one text: the object passed through compactJson, and the text
  // stateText gives.
  EXPECT_EQ(compactJson(test::stateOf(app)), expected);
  EXPECT_EQ(test::stateText(app), expected);
}

TEST(State, CarriesSettingsSubscriptionAndHooks) {
  // The subscription comes from the cache file; the refresh error from a refused download.
  test::TempDir dir;
  // The cache must be on disk before load() reads it. Its empty server list comes out in the state
  // as "servers":null, unlike "skippedBy" and "notices", which come out as [].
  OJson cache = OJson::object();
  cache["info"] = toJson(SubInfo{.Title = "T", .Expire = 1, .Servers = {}});
  cache["raw"] = "";
  ASSERT_TRUE(writeFileAtomic(cachePath(dir.path()), compactJson(cache)));
  std::atomic<int> asked = 0;
  App app(AppOptions{.siteBase = "s",
                     .dataDir = dir.path(),
                     .findCore =
                         [&] {
                           ++asked;
                           return std::string("/x/sing-box");
                         },
                     .isAdmin = [] { return true; }});
  app.store.load();
  // Port 1 of the loopback address is expected to refuse the connection, so the refresh fails
  // without leaving the machine. Its error must still be in "subError" after the settings update
  // that follows.
  app.store.update([](Settings& s) { s.SubURL = "http://127.0.0.1:1/sub"; });
  Status refused = app.store.refresh();
  ASSERT_FALSE(refused);
  app.store.update([](Settings& s) {
    s.SubURL = "https://murn.example/sub";
    s.Email = "a@b.c";
    s.Server = 1;
  });
  app.progress.downloadStarted();
  app.progress.downloaded(5, -1);
  // A ping is filed under a launch number, so the current one is read from the snapshot although
  // no core was started here. The -1 has to reach the state unchanged.
  app.progress.setPing(app.core.snapshot().launch, -1);
  OJson s = test::stateOf(app);
  EXPECT_EQ(s["admin"], true);
  EXPECT_EQ(s["coreReady"], true);
  EXPECT_EQ(s["configured"], true);
  EXPECT_EQ(s["busy"], "download");
  EXPECT_EQ(s["dlDone"], 5);
  EXPECT_EQ(s["dlTotal"], -1);
  EXPECT_EQ(s["ping"], -1);
  EXPECT_EQ(s["subError"], refused.error().text);
  // "email" is written after the other settings once it is set; the state of a fresh app has no
  // such key.
  EXPECT_EQ(compactJson(s["settings"]),
            R"({"subUrl":"https://murn.example/sub","mode":"proxy","ruDirect":false,"server":1,)"
            R"("email":"a@b.c"})");
  EXPECT_EQ(
      compactJson(s["sub"]),
      R"({"title":"T","expire":1,"used":0,"total":0,"servers":null,"skipped":0,"fetched":0,)"
      R"("skippedBy":[],"notices":[],"announce":"","supportUrl":"","pageUrl":"","updateHours":0})");
  // The second object built in this test. The count of exactly 2 also shows that load(), update()
  // and refresh() did not look for the core.
  test::stateOf(app);
  EXPECT_EQ(asked, 2) << "the core is looked for anew for every object";
}

TEST(State, LogHoldsTheNewest60LinesOldestFirst) {
  App app(AppOptions{});
  for (int i = 0; i < 100; ++i) app.core.log.add("line " + std::to_string(i));
  OJson log = test::stateOf(app)["log"];
  ASSERT_TRUE(log.is_array());
  ASSERT_EQ(log.size(), 60u);
  EXPECT_EQ(log.front(), "line 40");
  EXPECT_EQ(log.back(), "line 99");
}

TEST(State, UptimeCountsOnlyWhileOn) {
  // The stand-in core, launched in the TUN mode as administrator: no system-proxy switch. The
  // uptime is read on a clock the test sets, from the moment the core came up.
  test::TempDir dir;
  std::string config = dir.file("config.json");
  ASSERT_TRUE(writeFileAtomic(config, test::mixedConfig(test::freePort())));
  // Declared before the app because the clock callback refers to it and must not outlive it. It is
  // atomic so that the app can read the clock on another thread while the test sets it.
  std::atomic<Clock::time_point> shown{Clock::now()};
  App app(AppOptions{.dataDir = dir.path(),
                     .findCore = [] { return test::fakeCore(); },
                     .isAdmin = [] { return true; },
                     .now = [&] { return shown.load(); }});
  app.core.failBeforeLaunch("ядро упало");
  OJson s = test::stateOf(app);
  EXPECT_EQ(s["state"], "error");
  EXPECT_EQ(s["error"], "ядро упало");
  EXPECT_EQ(s["uptime"], 0);
  ASSERT_TRUE(app.core.Start(config, Mode::tun));
  // The rows are offsets from the start the core itself recorded, not from the value first put in
  // `shown`, so time spent launching does not shift them.
  Clock::time_point since = app.core.snapshot().since;
  // 999 ms gives 0 and 1100 ms gives 1: the fraction is cut off, not rounded. 26 h is 26 * 3600 =
  // 93600, so the count does not start again after a day.
  struct Row {
    std::chrono::milliseconds after;
    int64_t uptime;  // whole seconds, counted down
  } rows[] = {{0ms, 0}, {999ms, 0}, {1100ms, 1}, {61s, 61}, {26h, 93600}};
  for (const Row& r : rows) {
    shown = since + r.after;
    EXPECT_EQ(test::stateOf(app)["uptime"], r.uptime) << r.after.count() << " ms";
  }
  // The clock still stands 26 hours past the start, so the 0 below comes from the core being off.
  app.core.Stop();
  EXPECT_EQ(test::stateOf(app)["state"], "off");
  EXPECT_EQ(test::stateOf(app)["uptime"], 0);
}

TEST(State, DataCheckMembersDescribeOnlyTheLaunchThatIsUp) {
  test::TempDir dir;
  std::string config = dir.file("config.json");
  ASSERT_TRUE(writeFileAtomic(config, test::mixedConfig(test::freePort())));
  std::atomic<Clock::time_point> shown{Clock::now()};
  App app(AppOptions{.dataDir = dir.path(),
                     .findCore = [] { return test::fakeCore(); },
                     .isAdmin = [] { return true; },
                     .now = [&] { return shown.load(); }});
  ASSERT_TRUE(app.core.Start(config, Mode::tun));
  int64_t launch = app.core.snapshot().launch;
  // A check of an earlier launch belongs to nothing that is up.
  ASSERT_TRUE(app.health.record(launch - 1, DataHealth::Phase::passed, 0, shown.load()));
  // The result was accepted by record(), yet its launch number is not that of the running core, so
  // the state leaves it out.
  EXPECT_EQ(test::stateOf(app)["check"], "");
  // Beginning a launch also drops what the earlier one left: a pass with a time was recorded just
  // above, but "flowedAgo" is still -1.
  app.health.beginLaunch(launch, 2);
  OJson s = test::stateOf(app);
  EXPECT_EQ(s["check"], "checking");
  EXPECT_EQ(s["carrier"], 2);
  EXPECT_EQ(s["flowedAgo"], -1);
  ASSERT_TRUE(app.health.record(launch, DataHealth::Phase::passed, 2, shown.load()));
  // The pass is stamped before the clock moves and the failure after it carries no time, so
  // "flowedAgo" is measured from the pass: 61 s.
  shown = shown.load() + 61s;
  ASSERT_TRUE(app.health.record(launch, DataHealth::Phase::failed, 2));
  s = test::stateOf(app);
  EXPECT_EQ(s["check"], "failed");
  EXPECT_EQ(s["flowedAgo"], 61) << "the last time data flowed stays";
  // A late result of an older launch is refused once a newer one has begun, so it cannot turn
  // "failed" back into "passed".
  EXPECT_FALSE(app.health.record(launch - 1, DataHealth::Phase::passed, 0));
  app.core.Stop();
  s = test::stateOf(app);
  EXPECT_EQ(s["check"], "");
  EXPECT_EQ(s["carrier"], -1);
  EXPECT_EQ(s["flowedAgo"], -1);
}

TEST(State, StateEndpointAnswersTheObjectOnce) {
  ServedApp s;
  s.app().store.update([](Settings& set) { set.SubURL = "https://murn.example/s"; });
  auto reply = s.call("GET", "/api/state");
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->status, 200);
  EXPECT_EQ(reply->header("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(reply->header("Cache-Control"), "no-store");
  // The served body is the same text plus a line feed. Comparing with a state built afterwards
  // works because nothing changes in between.
  EXPECT_EQ(reply->body, compactJson(test::stateOf(s.app())) + "\n");
}

// Options whose event period is far longer than any wait of these tests: an event that comes is
// the first one or a change's, never a tick's.
AppOptions withoutTicks() {
  AppOptions o;
  o.eventPeriod = 10min;
  return o;
}

TEST(Events, FirstEventAtOnceWithoutATick) {
  ServedApp s(withoutTicks());
  auto ev = EventReader::open(s.port(), eventsTarget(), "");
  ASSERT_TRUE(ev);
  std::string head = ev->head(5s);
  EXPECT_EQ(head.rfind("HTTP/1.1 200", 0), 0u) << head;
  EXPECT_NE(head.find("Content-Type: text/event-stream"), std::string::npos) << head;
  EXPECT_NE(head.find("Cache-Control: no-store"), std::string::npos) << head;
  auto first = ev->next(10s);
  ASSERT_TRUE(first) << "the first event waited for a tick";
  EXPECT_EQ(*first, compactJson(test::stateOf(s.app())));
  // An empty result after the timeout is the success here.
  EXPECT_FALSE(ev->next(1500ms)) << "an event came with neither a tick nor a change";
}

TEST(Events, EachTickBringsTheState) {
  AppOptions o;
  o.eventPeriod = 200ms;
  ServedApp s(o);
  auto ev = EventReader::open(s.port(), eventsTarget(), "");
  ASSERT_TRUE(ev);
  ASSERT_TRUE(ev->next(10s));
  s.app().core.log.add("between two ticks");
  // Without any notification the ticks bring the state, the new log line with it.
  auto tick = ev->next(10s);
  ASSERT_TRUE(tick);
  EXPECT_NE(tick->find("between two ticks"), std::string::npos);
  // Nothing changes between these events: a tick sends the state even when it equals the last one
  // sent.
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(ev->next(10s)) << "tick " << i;
}

TEST(Events, NotificationsAreCoalesced) {
  ServedApp s(withoutTicks());
  auto ev = EventReader::open(s.port(), eventsTarget(), "");
  ASSERT_TRUE(ev);
  // The first event is taken off the stream here, so the next one can only be the work of
  // notify().
  ASSERT_TRUE(ev->next(10s));
  // The line is added before the notifications, so the event they cause must already hold it.
  s.app().core.log.add("changed");
  for (int i = 0; i < 10; ++i) s.app().page.notify();
  auto extra = ev->next(10s);
  ASSERT_TRUE(extra) << "a notification did not wake the stream";
  EXPECT_NE(extra->find("changed"), std::string::npos);
  // Ten notifications at once wake the stream once or twice (one may come while the first event
  // is being written), never ten times.
  int more = 0;
  while (ev->next(1500ms)) ++more;
  EXPECT_LE(more, 1);
}

// The subscription's member of the state is the text the store wrote at the last change: every
// "/api/state" and event until the next link, refresh or sign-out shares it, and each of those
// writes it anew, so no reader ever gets the one before.
TEST(State, SubscriptionMemberIsWrittenOncePerChangeAndNeverStale) {
  test::TempDir dir;
  std::mutex mu;
  // Names and hosts with every kind of text the JSON writer escapes or replaces.
  std::string first =
      "vless://u@one.example:1#One <&> %22q%22 %5C a%09b\ntrojan://p@two.example:2#\xff\n"
      "vless://u@\xd0\xb8.example:65535?security=tls&type=ws#\xd0\xb8%7F\n";
  // Declared after `mu` and `first`, which its handlers use by reference, and before the served
  // app, so it is destroyed after the app and before the data.
  test::FixtureServer subs;
  subs.route("/a", [&](const test::FixtureRequest&) {
    std::lock_guard lock(mu);
    return test::FixtureReply::text(first).with("Profile-Title", "A");
  });
  subs.route("/b", [](const test::FixtureRequest&) {
    return test::FixtureReply::text("vless://u@three.example:3#Three\n").with("Profile-Title", "B");
  });
  subs.route("/big", [](const test::FixtureRequest&) {
    std::string body;
    for (int i = 0; i < 2000; ++i) {
      body += "trojan://p@host" + std::to_string(i) + ".example:443#Server%20" + std::to_string(i) +
              " <" + std::to_string(i) + ">\n";
    }
    return test::FixtureReply::text(body);
  });
  subs.route("/gone",
             [](const test::FixtureRequest&) { return test::FixtureReply::text("", 404); });
  AppOptions o = withoutTicks();
  o.dataDir = dir.path();
  ServedApp s(o);
  App& app = s.app();
  // No reply at all counts as status 0, which fails the comparison with 200 or 400.
  auto post = [&](const std::string& path, const OJson& body) {
    auto r = s.call("POST", path, compactJson(body));
    return r ? r->status : 0;
  };
  // The state as "/api/state" and a new event stream give it, checked against the member written
  // from the current subscription now; the text the store holds for it.
  auto expectCurrent = [&](const std::string& stage) {
    SubPtr sub = app.store.sub();
    std::string member = sub ? compactJson(toJson(*sub)) : "null";
    auto reply = s.call("GET", "/api/state");
    // The ASSERT macros return without a value and cannot be used in a lambda that returns a
    // pointer, so a failed check is followed by an early return of an empty one.
    EXPECT_TRUE(reply) << stage;
    if (!reply) return std::shared_ptr<const std::string>();
    std::optional<OJson> whole = parseJson(reply->body);
    EXPECT_TRUE(whole) << stage;
    if (!whole) return std::shared_ptr<const std::string>();
    (*whole)["sub"] = sub ? toJson(*sub) : OJson(nullptr);
    // Only "sub" is replaced in the parsed reply before it is written again, so equal bytes mean
    // that the member was current and that splicing in the stored text left the JSON as the writer
    // would have made it.
    EXPECT_EQ(reply->body, compactJson(*whole) + "\n") << stage;
    EXPECT_NE(reply->body.find(",\"sub\":" + member + ",\"subError\":"), std::string::npos)
        << stage;
    auto ev = EventReader::open(s.port(), eventsTarget(), "");
    EXPECT_TRUE(ev) << stage;
    if (ev) {
      auto event = ev->next(10s);
      EXPECT_TRUE(event) << stage;
      if (event) {
        EXPECT_NE(event->find(",\"sub\":" + member + ","), std::string::npos) << stage;
      }
    }
    // One text for every reader until the next change.
    std::shared_ptr<const std::string> held = app.store.snapshot().subJson;
    // Addresses are compared, not contents: two equal copies would fail.
    EXPECT_EQ(held.get(), app.store.snapshot().subJson.get()) << stage;
    EXPECT_EQ(*held, member) << stage;
    return held;
  };

  auto none = expectCurrent("before any link");
  ASSERT_EQ(post("/api/link", {{"url", subs.url("/a")}}), 200);
  auto linked = expectCurrent("after the link");
  ASSERT_TRUE(app.store.sub());
  EXPECT_EQ(app.store.sub()->Servers.size(), 3u);
  EXPECT_NE(linked->find("One \\u003c\\u0026\\u003e \\\"q\\\" \\\\ a\\tb"), std::string::npos)
      << *linked;
  // `none` still owns the old text, so its address cannot be reused and a different address does
  // mean a new text.
  EXPECT_NE(linked.get(), none.get());

  // The served subscription changes: the state keeps the stored one until the refresh.
  {
    // The lock is released before the refresh: the "/a" handler takes it too, and the request
    // would otherwise wait for a reply that cannot come.
    std::lock_guard lock(mu);
    first = "vless://u@four.example:4#Four\n";
  }
  EXPECT_EQ(expectCurrent("changed on the server only").get(), linked.get());
  ASSERT_EQ(post("/api/refresh", OJson::object()), 200);
  auto refreshed = expectCurrent("after the refresh");
  EXPECT_NE(refreshed.get(), linked.get());
  EXPECT_NE(refreshed->find("four.example"), std::string::npos) << *refreshed;
  EXPECT_EQ(refreshed->find("one.example"), std::string::npos) << *refreshed;

  // A failed refresh keeps the subscription and its text.
  app.store.update([&](Settings& set) { set.SubURL = subs.url("/gone"); });
  EXPECT_EQ(post("/api/refresh", OJson::object()), 400);
  EXPECT_EQ(expectCurrent("after a failed refresh").get(), refreshed.get());

  ASSERT_EQ(post("/api/link", {{"url", subs.url("/b")}}), 200);
  auto other = expectCurrent("after another link");
  EXPECT_NE(other->find("three.example"), std::string::npos) << *other;

  // A subscription whose text is long enough to go out in chunks of its own.
  ASSERT_EQ(post("/api/link", {{"url", subs.url("/big")}}), 200);
  auto big = expectCurrent("after a long subscription");
  // 2000 servers make the text this long; the whole of it has already been compared in both the
  // reply and the event.
  EXPECT_GT(big->size(), 100000u);

  ASSERT_EQ(post("/api/logout", OJson::object()), 200);
  EXPECT_EQ(*expectCurrent("after the sign-out"), "null");
}

TEST(Events, StreamsAreCountedAndTheirEndIsNoticed) {
  ServedApp s;
  App& app = s.app();
  auto read = [&] {
    PageWatch::Seen seen = app.page.seen();
    return std::tuple(seen.open, seen.everSeen, seen.lastSeen);
  };
  // The count is read again after the wait, so on a timeout the check reports the number actually
  // reached.
  auto waitFor = [&](int64_t sse) {
    test::waitUntil([&] { return std::get<0>(read()) == sse; });
    return std::get<0>(read());
  };
  EXPECT_EQ(read(), std::tuple(int64_t(0), false, Clock::time_point{}));

  // A refused stream never counts.
  auto refused = EventReader::open(s.port(), "/api/events?t=bad", "");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->head(5s).rfind("HTTP/1.1 403", 0), 0u);
  EXPECT_FALSE(std::get<1>(read()));

  auto a = EventReader::open(s.port(), eventsTarget(), "");
  auto b = EventReader::open(s.port(), eventsTarget(), "");
  ASSERT_TRUE(a && b);
  // A first event on each shows that both streams are being served before they are counted.
  ASSERT_TRUE(a->next(5s) && b->next(5s));
  EXPECT_EQ(waitFor(2), 2);
  EXPECT_TRUE(std::get<1>(read()));

  a->close();
  EXPECT_EQ(waitFor(1), 1);
  // Taken after the end of `a` was counted and before `b` closes, so a `lastSeen` at or past it
  // can only come from the end of `b`.
  auto closed = Clock::now();
  b->close();
  EXPECT_EQ(waitFor(0), 0);
  auto [open, everSeen, lastSeen] = read();
  EXPECT_TRUE(everSeen);
  EXPECT_EQ(open, 0);
  EXPECT_GE(lastSeen, closed);
  EXPECT_LE(lastSeen - closed, 1s) << "the closed stream was noticed late";
}

}  // namespace
}  // namespace murn
