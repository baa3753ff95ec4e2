/*
 * Sends requests to the served app's endpoints for linking, signing in and out, refreshing,
 * settings and opening pages, and checks what they change. Local servers play the site and the
 * subscription provider. A request goes in through post or call, and its effect is read from the
 * reply, from the running store and from the files in the temporary folder. Serving the app again
 * over the same folder is a restart. Links the app would open are collected in a list under a
 * mutex.
 */
#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <thread>

#include "app/app.h"
#include "data_files.h"
#include "os/files.h"
#include "sub/subscription.h"
#include "support/fixture_server.h"
#include "support/served_app.h"
#include "support/site_fixture.h"
#include "support/temp_dir.h"
#include "support/wait.h"
#include "util/json_text.h"

namespace murn {
namespace {

using namespace std::chrono_literals;
using test::FixtureReply;
using test::FixtureRequest;
using test::FixtureServer;
using test::ServedApp;
using test::SiteFixture;
using test::TempDir;

// Two usable servers and a vmess line that counts as skipped. "KEY" opens the first server's
// public key and serves as the marker when a reply is searched for credentials.
const std::string links =
    "vless://id-1@a.example:443?security=reality&pbk=KEYWm1tAy5Bq2Cr6Ds3Et7Fu4Gv8Hw9Ix0Jy1Kz2L_-"
    "&sid=01#Alpha\n"
    "trojan://pw@b.example:443#Beta\n"
    "vmess://skipped\n";

// One message for every refused link, whatever is wrong with it: scheme, missing host, length or
// blank text.
const char* pasteMessage = "Вставьте ссылку подписки из личного кабинета (начинается с https://)";

// A subscription server with "/sub" (three lines, two servers, title and traffic) and "/404".
struct SubServer {
  FixtureServer srv;
  SubServer() {
    srv.route("/sub", [](const FixtureRequest&) {
      // Used traffic is upload plus download, so 1 and 2 show up as 3 in the state, against a
      // total of 30.
      return FixtureReply::text(links)
          .with("Profile-Title", "Home")
          .with("Subscription-Userinfo", "upload=1; download=2; total=30; expire=1893456000");
    });
    srv.route("/404", [](const FixtureRequest&) { return FixtureReply::text("", 404); });
  }
};

struct Reply {
  int status;
  std::string body;
};

Reply post(ServedApp& s, const std::string& path, const OJson& body) {
  auto r = s.call("POST", path, compactJson(body));
  // Status 0 means that no HTTP reply came at all; the body then holds the transport error, so a
  // failed status check can print it.
  if (!r) return {0, r.error().text};
  return {r->status, r->body};
}

// Gives "" both for a body that is not JSON and for one without an "error" member, so a comparison
// with the expected message fails instead of crashing.
std::string errorOf(const std::string& body) {
  auto j = parseJson(body);
  return j && j->contains("error") ? (*j)["error"].get<std::string>() : "";
}

std::string fileText(const std::string& path) {
  return readFile(path).value_or("");
}

class SubEndpointsTest : public ::testing::Test {
 protected:
  TempDir dir;
  SiteFixture site;
  SubServer subs;
  // Guards opened: the app calls openLink while it handles a request, which need not happen on the
  // test's thread.
  std::mutex openedMu;
  std::vector<std::string> opened;

  std::unique_ptr<ServedApp> serve() {
    AppOptions o;
    o.dataDir = dir.path();
    o.siteBase = site.origin();
    // The callback points into this fixture. Tests hold the app in a local variable, so it is gone
    // before the members it writes to.
    o.openLink = [this](const std::string& link) {
      std::lock_guard lock(openedMu);
      opened.push_back(link);
    };
    auto s = std::make_unique<ServedApp>(o);
    // The folder's files are read here, before a test sends its first request or looks at the
    // store.
    s->app().store.load();
    return s;
  }
};

TEST_F(SubEndpointsTest, LinkFillsStateAndFilesAndSurvivesRestart) {
  {
    // The block ends the first app before the second one starts on the same folder, as in a real
    // restart.
    auto s = serve();
    // The blanks around the link are trimmed before it is stored; the settings text compared below
    // has none.
    auto r = post(*s, "/api/link", {{"url", "  " + subs.srv.url("/sub") + " "}});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.body, "{\"ok\":true}\n");

    auto state = s->call("GET", "/api/state");
    ASSERT_TRUE(state);
    auto j = parseJson(state->body);
    ASSERT_TRUE(j) << state->body;
    EXPECT_EQ((*j)["sub"]["title"], "Home");
    EXPECT_EQ((*j)["sub"]["used"], 3);
    EXPECT_EQ((*j)["sub"]["total"], 30);
    EXPECT_EQ((*j)["sub"]["expire"], 1893456000);
    EXPECT_EQ((*j)["sub"]["skipped"], 1);
    ASSERT_EQ((*j)["sub"]["servers"].size(), 2u);
    EXPECT_EQ((*j)["sub"]["servers"][0]["name"], "Alpha");
    EXPECT_EQ(state->body.find("KEY"), std::string::npos) << "credentials in the state";
  }
  EXPECT_EQ(fileText(settingsPath(dir.path())),
            "{\n  \"subUrl\": \"" + subs.srv.url("/sub") +
                "\",\n  \"mode\": \"proxy\",\n  \"ruDirect\": false,\n  \"server\": -1\n}");
  auto cache = parseJson(fileText(cachePath(dir.path())));
  ASSERT_TRUE(cache);
  // The body is cached whole, with the vmess line that gave no server.
  EXPECT_EQ((*cache)["raw"], links);

  // A restart brings the subscription back with its credentials rebuilt from "raw".
  auto s = serve();
  ASSERT_TRUE(s->app().store.sub());
  ASSERT_EQ(s->app().store.sub()->Servers.size(), 2u);
  EXPECT_EQ(s->app().store.sub()->Servers[0].PBK, "KEYWm1tAy5Bq2Cr6Ds3Et7Fu4Gv8Hw9Ix0Jy1Kz2L_-");
  EXPECT_EQ(s->app().store.sub()->Servers[1].ID, "pw");
  EXPECT_EQ(s->app().store.sub()->Title, "Home");
}

TEST_F(SubEndpointsTest, LinkRefusals) {
  auto s = serve();
  // 20 characters and 1990 more make 2010. The link is otherwise well formed, so its length is
  // what gets it refused.
  const std::string longLink = "https://sub.example/" + std::string(1990, 'a');
  for (const std::string& bad : {std::string("ftp://sub.example/x"), std::string("https://"),
                                 std::string("   "), longLink, std::string("no link")}) {
    auto r = post(*s, "/api/link", {{"url", bad}});
    EXPECT_EQ(r.status, 400) << bad;
    EXPECT_EQ(errorOf(r.body), pasteMessage) << bad;
  }
  auto notText = post(*s, "/api/link", {{"url", 5}});
  EXPECT_EQ(notText.status, 400);
  // The file does not exist at all: a refused link must be turned away before any save, not saved
  // and then undone.
  EXPECT_FALSE(fileExists(settingsPath(dir.path())));
  EXPECT_EQ(s->app().store.settings().SubURL, "");
}

TEST_F(SubEndpointsTest, LinkWithFailingRefreshKeepsTheLink) {
  auto s = serve();
  auto r = post(*s, "/api/link", {{"url", subs.srv.url("/404")}});
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(errorOf(r.body), "подписка не найдена — проверьте ссылку в личном кабинете");
  // The link is stored before the download is tried and stays after the failure, so a later
  // refresh can try it again.
  EXPECT_EQ(s->app().store.settings().SubURL, subs.srv.url("/404"));
  EXPECT_EQ(s->app().store.snapshot().error,
            "подписка не найдена — проверьте ссылку в личном кабинете");
}

TEST_F(SubEndpointsTest, LoginStoresLinkAndEmailNeverThePassword) {
  // The site names the subscription's address in connectUrl. Pointing it at the local server lets
  // the sign-in go on to a real download.
  site.account = R"({"subscription":{"active":true,"connectUrl":")" + subs.srv.url("/sub") + "\"}}";
  auto s = serve();
  auto r = post(*s, "/api/login", {{"email", " user@example.com "}, {"password", site.password}});
  ASSERT_EQ(r.status, 200) << r.body;
  std::string settings = fileText(settingsPath(dir.path()));
  EXPECT_NE(settings.find("\"email\": \"user@example.com\""), std::string::npos) << settings;
  // The password goes to the site and nowhere else: neither the settings nor the cached
  // subscription may contain it.
  EXPECT_EQ(settings.find(site.password), std::string::npos);
  EXPECT_EQ(fileText(cachePath(dir.path())).find(site.password), std::string::npos);
  EXPECT_EQ(s->app().store.settings().SubURL, subs.srv.url("/sub"));
  ASSERT_TRUE(s->app().store.sub());
  EXPECT_EQ(s->app().store.sub()->Servers.size(), 2u);
}

// Only an account without a subscription answers 402; the other failures answer 400. A password of
// spaces counts as missing, and when the site's error page gives no message of its own the HTTP
// status is named instead.
TEST_F(SubEndpointsTest, LoginFailuresChangeNothing) {
  auto s = serve();
  struct Case {
    const char* name;
    OJson body;
    const char* account;
    int status;
    const char* error;
  } cases[] = {
      {"password of spaces",
       {{"email", "a@b.c"}, {"password", "   "}},
       "",
       400,
       "Введите e-mail и пароль"},
      {"no email", {{"password", "x"}}, "", 400, "Введите e-mail и пароль"},
      {"no subscription",
       {{"email", "a@b.c"}, {"password", "right-password"}},
       R"({"subscription":null})",
       402,
       "У аккаунта нет активной подписки. Оформите её на сайте."},
      {"wrong password",
       {{"email", "a@b.c"}, {"password", "wrong"}},
       "",
       400,
       "Неверный e-mail или пароль"},
      {"site error page",
       {{"email", "html500@example.com"}, {"password", "right-password"}},
       "",
       400,
       "ошибка входа (HTTP 500)"},
  };
  for (const auto& c : cases) {
    site.account = c.account;
    auto r = post(*s, "/api/login", c.body);
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_EQ(errorOf(r.body), c.error) << c.name;
  }
  // One app went through all the cases, so a save made by any of them would have left this file
  // behind.
  EXPECT_FALSE(fileExists(settingsPath(dir.path())));
  EXPECT_EQ(s->app().store.settings().SubURL, "");
  EXPECT_EQ(s->app().store.settings().Email, "");
}

TEST_F(SubEndpointsTest, RefreshAnswersItsError) {
  auto s = serve();
  auto none = post(*s, "/api/refresh", OJson::object());
  EXPECT_EQ(none.status, 400);
  EXPECT_EQ(errorOf(none.body), "ссылка подписки не задана");
  // Sets the link straight in the store, without the download /api/link would make, so the refresh
  // that follows does the fetching itself.
  s->app().store.update([&](Settings& set) { set.SubURL = subs.srv.url("/sub"); });
  EXPECT_EQ(post(*s, "/api/refresh", OJson::object()).status, 200);
}

TEST_F(SubEndpointsTest, Settings) {
  auto s = serve();
  // The rows run in order on one app and build on each other: a member that is absent or unusable
  // keeps the value of an earlier row. "capitals ignored" still expects tun, true and 2 from the
  // row above it.
  struct Case {
    const char* name;
    std::string body;
    const char* mode;
    bool ruDirect;
    // Numbers are cut toward zero and held within int64: 2.9 gives 2, -1.7 gives -1, 1e300 gives
    // INT64_MAX, and so does 18446744073709551615, which is too large for the type. A settings
    // file is read more strictly: there a fraction gives -1.
    int64_t server;
  } cases[] = {
      {"tun", R"({"mode":"tun","ruDirect":true,"server":2.9})", "tun", true, 2},
      {"capitals ignored", R"({"mode":"TUN","ruDirect":"false"})", "tun", true, 2},
      {"proxy and negative", R"({"mode":" proxy ","server":-1.7})", "proxy", true, -1},
      {"huge number", R"({"server":1e300})", "proxy", true, INT64_MAX},
      {"huge negative", R"({"server":-1e300,"ruDirect":false})", "proxy", false, INT64_MIN},
      {"server as text", R"({"server":"3"})", "proxy", false, INT64_MIN},
      {"big integer", R"({"server":18446744073709551615})", "proxy", false, INT64_MAX},
      {"nothing usable", "[1,2]", "proxy", false, INT64_MAX},
  };
  for (const auto& c : cases) {
    auto r = s->call("POST", "/api/settings", c.body);
    ASSERT_TRUE(r);
    // Values that cannot be used are passed over, not refused, so even an array answers 200.
    EXPECT_EQ(r->status, 200) << c.name;
    EXPECT_STREQ(modeText(s->app().store.settings().Mode), c.mode) << c.name;
    EXPECT_EQ(s->app().store.settings().RuDirect, c.ruDirect) << c.name;
    EXPECT_EQ(s->app().store.settings().Server, c.server) << c.name;
  }
  auto saved = parseJson(fileText(settingsPath(dir.path())));
  ASSERT_TRUE(saved);
  // The largest value must reach the file as an exact integer; a detour through a double would
  // round it.
  EXPECT_EQ((*saved)["server"], INT64_MAX);
}

TEST_F(SubEndpointsTest, LogoutKeepsModeAndSwitch) {
  auto s = serve();
  ASSERT_EQ(post(*s, "/api/link", {{"url", subs.srv.url("/sub")}}).status, 200);
  ASSERT_EQ(
      s->call("POST", "/api/settings", R"({"mode":"tun","ruDirect":true,"server":1})")->status,
      200);
  // Linking stores no e-mail, so one is put in by hand; otherwise its absence after the sign-out
  // would show nothing.
  s->app().store.update([](Settings& set) { set.Email = "a@b.c"; });
  // The cache must exist now for its absence later to mean that the sign-out deleted it.
  ASSERT_TRUE(fileExists(cachePath(dir.path())));
  auto r = post(*s, "/api/logout", OJson::object());
  EXPECT_EQ(r.status, 200);
  EXPECT_FALSE(fileExists(cachePath(dir.path())));
  // Mode and ruDirect outlast the sign-out. The link is emptied, the server goes from 1 back to
  // -1, and the e-mail member is gone.
  EXPECT_EQ(
      fileText(settingsPath(dir.path())),
      "{\n  \"subUrl\": \"\",\n  \"mode\": \"tun\",\n  \"ruDirect\": true,\n  \"server\": -1\n}");
  auto state = parseJson(s->call("GET", "/api/state")->body);
  ASSERT_TRUE(state);
  EXPECT_TRUE((*state)["sub"].is_null());
  EXPECT_EQ((*state)["configured"], false);
}

// A refresh whose download ends after the user signed out brings nothing back: no subscription,
// no cache file, no error shown on the signed-out page.
TEST_F(SubEndpointsTest, SignOutDuringARefreshBringsNothingBack) {
  FixtureServer slow;
  slow.route("/sub", [](const FixtureRequest&) {
    FixtureReply r = FixtureReply::text(links);
    // Holds the reply back long enough for the sign-out to finish while the download is still
    // open.
    r.delay = 1500ms;
    return r;
  });
  auto s = serve();
  // Sets the link without fetching it, so the one hit awaited below is that of the refresh.
  s->app().store.adoptLink(slow.url("/sub"));
  // The request blocks until its reply, hence a second thread. The future is declared after slow
  // and s, and its destructor waits for the thread, so both outlive the request even if an
  // assertion leaves the test early.
  auto refreshing =
      std::async(std::launch::async, [&] { return post(*s, "/api/refresh", OJson::object()); });
  // Signing out before the download has begun would take the plain path of a refresh without a
  // link, which is not the case meant here.
  test::waitUntil([&] { return slow.hits() > 0; });
  ASSERT_EQ(slow.hits(), 1);
  EXPECT_EQ(post(*s, "/api/logout", OJson::object()).status, 200);

  Reply refreshed = refreshing.get();
  EXPECT_EQ(refreshed.status, 400);
  // The late body is thrown away and the refresh answers as if no link had ever been set.
  EXPECT_EQ(errorOf(refreshed.body), "ссылка подписки не задана");
  EXPECT_FALSE(fileExists(cachePath(dir.path())));
  auto state = parseJson(s->call("GET", "/api/state")->body);
  ASSERT_TRUE(state);
  EXPECT_TRUE((*state)["sub"].is_null());
  EXPECT_EQ((*state)["configured"], false);
  EXPECT_EQ((*state)["subError"], "");
  EXPECT_EQ(s->app().store.settings().SubURL, "");
}

TEST_F(SubEndpointsTest, OpenPagesOfTheSite) {
  auto s = serve();
  // The name is trimmed, so " buy " works. An unknown or empty name still answers 200 but opens
  // nothing.
  for (const char* what : {" buy ", "cabinet", "register", "site", "terms", "nothing", ""}) {
    EXPECT_EQ(post(*s, "/api/open", {{"what", what}}).status, 200) << what;
  }
  EXPECT_EQ(s->call("GET", "/api/open")->status, 200);
  std::lock_guard lock(openedMu);
  const std::string b = site.origin();
  // Seven names were posted and one GET was made, yet five links are expected, in the order asked
  // for: "nothing", "" and the GET add none.
  EXPECT_EQ(opened,
            (std::vector<std::string>{b + "/account.html#buy", b + "/account.html",
                                      b + "/auth.html?mode=register", b + "/", b + "/terms.html"}));
}

TEST_F(SubEndpointsTest, OpenThePagesOfTheProvider) {
  FixtureServer provider;
  provider.route("/sub", [](const FixtureRequest&) {
    return FixtureReply::text(links)
        .with("Support-Url", "https://help.provider.example/chat")
        .with("Profile-Web-Page-Url", "https://provider.example/my/sub?id=7");
  });
  auto s = serve();
  EXPECT_EQ(post(*s, "/api/open", {{"what", "support"}}).status, 200) << "no subscription yet";
  ASSERT_EQ(post(*s, "/api/link", {{"url", provider.url("/sub")}}).status, 200);
  // " subpage " is trimmed and opens the provider's web page. Names are matched by exact case, so
  // "Support" opens nothing, and neither does the unknown "pageUrl".
  for (const char* what : {"support", " subpage ", "Support", "pageUrl"}) {
    EXPECT_EQ(post(*s, "/api/open", {{"what", what}}).status, 200) << what;
  }
  std::lock_guard lock(openedMu);
  EXPECT_EQ(opened, (std::vector<std::string>{"https://help.provider.example/chat",
                                              "https://provider.example/my/sub?id=7"}));
}

// The links are checked where they are opened too: a subscription.json written by hand (or by
// an older reader) opens nothing but an https URL with a host.
TEST_F(SubEndpointsTest, OpenThePagesOfTheProviderOnlyOverHttps) {
  struct Case {
    // The scheme may be in capitals, and a port, query and fragment are allowed. A blank, a
    // control character, \x7f or a broken escape such as %zz rules the link out, even after a good
    // host.
    const char* link;
    bool opened;
  } cases[] = {
      {"https://help.example/", true},      {"HTTPS://help.example:8443/a?b#c", true},
      {"http://help.example/", false},      {"https://", false},
      {"https:///only/a/path", false},      {"https:help.example", false},
      {"javascript:alert(1)", false},       {"file:///etc/passwd", false},
      {"https://help.example/a b", false},  {"https://help.example/\n", false},
      {"https://help.example/\x7f", false}, {"https://help.example/%zz", false},
      {" https://help.example/", false},    {"", false},
  };
  for (const Case& c : cases) {
    const std::string link = c.link;
    SubInfo info = parseSubscriptionBody(links);
    // Put in after parsing and written straight to the cache, so the link never goes through the
    // checks made on a download.
    info.SupportURL = link;
    info.PageURL = link;
    OJson cache = {{"info", toJson(info)}, {"raw", links}};
    ASSERT_TRUE(writeFileAtomic(cachePath(dir.path()), compactJson(cache)));
    {
      // The lock is confined to this block because openLink takes the same mutex; holding it
      // during the requests below would block them.
      std::lock_guard lock(openedMu);
      opened.clear();
    }
    auto s = serve();
    ASSERT_TRUE(s->app().store.sub()) << c.link;
    // The store keeps the link exactly as written, so a bad one that does not open was stopped at
    // the moment of opening.
    ASSERT_EQ(s->app().store.sub()->SupportURL, link);
    for (const char* what : {"support", "subpage"}) {
      EXPECT_EQ(post(*s, "/api/open", {{"what", what}}).status, 200) << c.link;
    }
    std::lock_guard lock(openedMu);
    // Two when allowed, one for "support" and one for "subpage"; the status is 200 either way, so
    // the list is the only sign of a refusal.
    EXPECT_EQ(opened.size(), c.opened ? 2u : 0u) << c.link;
  }
}

TEST_F(SubEndpointsTest, ShowImportsLinksOfTheSiteOnly) {
  // The import rule compares against the site's scheme and host: serve the subscription from the
  // site fixture itself.
  site.server.route("/sub", [](const FixtureRequest&) { return FixtureReply::text(links); });
  auto s = serve();
  // The first has the site's host but another scheme, the second the scheme but another host, the
  // third again the wrong scheme. Either mismatch is enough to ignore the import.
  for (const std::string& bad :
       {std::string("https://127.0.0.1/sub"), std::string("http://elsewhere.example/sub"),
        std::string("ftp://127.0.0.1/sub")}) {
    // The call still answers 200 when the import is ignored, so the stored link is what tells the
    // two apart.
    ASSERT_EQ(post(*s, "/api/show", {{"import", bad}}).status, 200);
    EXPECT_EQ(s->app().store.settings().SubURL, "") << bad;
  }
  ASSERT_EQ(post(*s, "/api/show", {{"import", site.server.url("/sub")}}).status, 200);
  EXPECT_EQ(s->app().store.settings().SubURL, site.server.url("/sub"));
  // The refresh runs in the background; wait for it before the App goes.
  test::waitUntil([&] { return s->app().store.sub() != nullptr; });
  // The wait may also end by running out of time; this check tells that apart from a finished
  // refresh before the pointer is used.
  ASSERT_TRUE(s->app().store.sub());
  EXPECT_EQ(s->app().store.sub()->Servers.size(), 2u);
}

}  // namespace
}  // namespace murn
