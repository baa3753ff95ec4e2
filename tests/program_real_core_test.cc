// The whole program with the real core: build/native/murn is started with the real core in its
// data directory, a subscription that names real tunnel servers on loopback is pasted through
// "/api/link", "/api/connect" in mode "proxy" brings the core up, a page is fetched through
// 127.0.0.1:2080 by the name "localhost" and crosses the server core, and "/api/disconnect" puts
// the user's own system proxy values back. Uses the fixed ports 17862 and 2080: a Serial suite.
#include <gtest/gtest.h>

#include "support/other_platform.h"

#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include "os/files.h"
#include "os/http_client.h"
#include "os/paths.h"
#include "os/process.h"
#include "support/env_guard.h"
#include "support/fixture_server.h"
#include "support/proxy_values.h"
#include "support/real_core.h"
#include "support/temp_dir.h"
#include "support/tunnel_servers.h"
#include "support/wait.h"
#include "util/json_text.h"
#endif

namespace murn {
namespace {

#ifdef _WIN32
TEST(ProgramRealCoreSerial, ConnectsThroughEachServer) {
  SKIP_ON_THIS_PLATFORM(
      "runs build/native/murn; on Windows WindowsRealTunnelSerial and the "
      "release scenario real-core run the Windows core");
}
#else

using namespace std::chrono_literals;

const std::string pageText = "<html><body>страница через программу</body></html>";
const std::string controlOrigin = "http://127.0.0.1:17862";

class ProgramRealCoreSerial : public ::testing::Test {
 protected:
  void SetUp() override {
    Result<std::string> found = test::realCore();
    ASSERT_TRUE(found) << found.error().text;
    env_.set("LOCALAPPDATA", home_.path());
    env_.set("XDG_CONFIG_HOME", home_.path());

    // The core where the program looks for it in its data directory.
    Result<std::string> coreBytes = readFile(*found, 256ull << 20);
    ASSERT_TRUE(coreBytes) << coreBytes.error().text;
    std::string coreDir = joinPath(joinPath(dataDir(), "core"), "1.12.25");
    ASSERT_TRUE(makeDirs(coreDir));
    ASSERT_TRUE(writeFileAtomic(joinPath(coreDir, "sing-box"), *coreBytes, 0755));

    Result<std::unique_ptr<test::TunnelServers> > servers =
        test::TunnelServers::start(*found, work_.path());
    ASSERT_TRUE(servers) << servers.error().text;
    servers_ = std::move(*servers);

    page_.route("/page",
                [](const test::FixtureRequest&) { return test::FixtureReply::text(pageText); });
    std::string body;
    for (const std::string& link : servers_->links()) body += link + "\n";
    page_.route("/sub", [body](const test::FixtureRequest&) {
      return test::FixtureReply::text(body).with("profile-title", "loopback");
    });

    Status user = test::writeProxyValues(test::userProxyValues);
    ASSERT_TRUE(user) << user.error().text;
  }

  void TearDown() override {
    if (program_) {
      (void)post("/api/quit", "{}");
      program_->kill();
      (void)program_->wait();
    }
  }

  // Starts the program without a browser on its search path, so that no window opens, and waits
  // for its control server. False when it never answers "/ping".
  bool startProgram() {
    EXPECT_FALSE(answersPing()) << "127.0.0.1:17862 is already served by another program";
    test::EnvGuard noBrowser;
    noBrowser.set("PATH", work_.file("no-programs"));
    Result<ChildProcess> started = ChildProcess::start(MURN_BUILD_DIR "/murn", {});
    EXPECT_TRUE(started) << started.error().text;
    if (!started) return false;
    program_ = std::make_shared<ChildProcess>(std::move(*started));
    // Drains its output so it never blocks; shares the process, which outlives the test otherwise.
    std::thread([p = program_] {
      char buf[4096];
      while (p->read(buf, sizeof buf) > 0) {
      }
    }).detach();
    return test::waitUntil([] { return answersPing(); }, 10s, 200ms);
  }

  static bool answersPing() {
    HttpClient client;
    HttpRequest req;
    req.url = controlOrigin + "/ping";
    req.timeout = 500ms;
    Result<HttpResponse> r = client.send(req);
    return r && r->status == 200;
  }

  std::string token() {
    Result<std::string> text = readFile(joinPath(dataDir(), "instance.json"), 4096);
    if (!text) return "";
    std::optional<OJson> j = parseJson(*text);
    return j && j->contains("Token") && (*j)["Token"].is_string() ? (*j)["Token"].get<std::string>()
                                                                  : "";
  }

  Result<HttpResponse> post(const std::string& path, const std::string& body) {
    HttpClient client;
    HttpRequest req;
    req.method = "POST";
    req.url = controlOrigin + path;
    req.headers = {{"X-Murn-Token", token_}, {"Content-Type", "application/json"}};
    req.body = body;
    req.timeout = 60s;
    return client.send(req);
  }

  OJson state() {
    HttpClient client;
    HttpRequest req;
    req.url = controlOrigin + "/api/state";
    req.headers = {{"X-Murn-Token", token_}};
    req.timeout = 5s;
    Result<HttpResponse> r = client.send(req);
    if (!r || r->status != 200) return OJson::object();
    return parseJson(r->body).value_or(OJson::object());
  }

  // Waits up to `limit` for the core state to become `want`; the last state object seen.
  OJson waitForState(const std::string& want, std::chrono::seconds limit) {
    OJson s;
    test::waitUntil(
        [&] {
          s = state();
          std::string now = s.value("state", "");
          return now == want || (now == "error" && want != "error");
        },
        limit, 200ms);
    return s;
  }

  test::EnvGuard env_;
  test::TempDir home_, work_;
  test::FixtureServer page_;
  std::unique_ptr<test::TunnelServers> servers_;
  std::shared_ptr<ChildProcess> program_;
  std::string token_;
};

TEST_F(ProgramRealCoreSerial, ConnectsThroughEachServer) {
  ASSERT_TRUE(startProgram()) << "build/native/murn does not serve on 127.0.0.1:17862";
  ASSERT_FALSE(HasFailure());
  token_ = token();
  ASSERT_FALSE(token_.empty()) << "no session token in instance.json";

  Result<HttpResponse> linked = post("/api/link", compactJson(OJson{{"url", page_.url("/sub")}}));
  ASSERT_TRUE(linked) << linked.error().text;
  ASSERT_EQ(linked->status, 200) << linked->body;

  const std::string pageHost = "localhost:" + std::to_string(page_.port());
  for (int64_t index : {0, 1, 2, -1}) {
    const std::string row = index < 0 ? "automatic choice" : test::TunnelServers::tags[index];
    Result<HttpResponse> set =
        post("/api/settings", compactJson(OJson{{"mode", "proxy"}, {"server", index}}));
    ASSERT_TRUE(set && set->status == 200) << row;
    Result<HttpResponse> connect = post("/api/connect", "{}");
    ASSERT_TRUE(connect) << row << ": " << connect.error().text;
    ASSERT_EQ(connect->status, 200) << row << ": " << connect->body;

    OJson s = waitForState("on", 40s);
    ASSERT_EQ(s.value("state", ""), "on") << row << ": " << compactJson(s);
    test::ProxyValues on = test::readProxyValues();
    EXPECT_EQ(on.enable, 1u) << row;
    EXPECT_EQ(on.server, "127.0.0.1:2080") << row;

    size_t before = 0;
    for (const char* tag : test::TunnelServers::tags)
      before += servers_->crossings(tag, pageHost).size();
    std::string reply = test::fetchThroughProxy(2080, "http://" + pageHost + "/page");
    EXPECT_NE(reply.find(pageText), std::string::npos) << row << ": " << reply;
    // The server core's line about the connection comes through its output pipe and may arrive
    // just after the reply.
    size_t after = 0;
    test::waitUntil(
        [&] {
          after = 0;
          for (const char* tag : test::TunnelServers::tags)
            after += servers_->crossings(tag, pageHost).size();
          return after > before;
        },
        5s, 50ms);
    if (index >= 0) {
      EXPECT_FALSE(servers_->crossings(test::TunnelServers::tags[index], pageHost).empty())
          << row << "\n"
          << ::testing::PrintToString(servers_->lines());
    }
    EXPECT_GT(after, before) << row << ": the page did not cross the server core";

    Result<HttpResponse> off = post("/api/disconnect", "{}");
    ASSERT_TRUE(off && off->status == 200) << row;
    EXPECT_EQ(waitForState("off", 10s).value("state", ""), "off") << row;
    EXPECT_EQ(test::readProxyValues(), test::userProxyValues) << row;
  }
}

#endif

}  // namespace
}  // namespace murn
