// The Windows build with the real Windows core, sing-box.exe 1.12.25, under Wine (the test-only
// DLLs of tests/wine/dlls let it run there; TUN cannot, Wine has no driver for it):
//   - the installer path end to end: the release archive served on loopback, fetched by WinHTTP,
//     checked against its digest, unpacked, and the unpacked core run and used as a proxy;
//   - a connect in proxy mode through real tunnels: the Linux real core serves VLESS REALITY,
//     VLESS ws and Trojan gRPC on loopback (tests/fixtures/tunnel, started by tests/wine/unit, its
//     folder named in MURN_TUNNEL_DIR); a page fetched by WinHTTP through 127.0.0.1:2080 and the
//     latency probe both cross the server core; the disconnect gives the user's proxy back.
// Built for Windows only: the native tests run the Linux core the same ways.
#ifdef _WIN32

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/app.h"
#include "core/direct_launch.h"
#include "core/installer.h"
#include "os/files.h"
#include "os/http_client.h"
#include "os/paths.h"
#include "os/sha256.h"
#include "support/env_guard.h"
#include "support/fake_core.h"
#include "support/fixture_server.h"
#include "support/proxy_values.h"
#include "support/raw_conn.h"
#include "support/real_core.h"
#include "support/temp_dir.h"
#include "support/wait.h"
#include "util/strings.h"

namespace murn {
namespace {

using namespace std::chrono_literals;

const std::string pageText = "<html><body>страница через настоящее ядро</body></html>";

// One GET of `url` by WinHTTP through the HTTP proxy `proxy`.
Result<HttpResponse> fetchThrough(const std::string& proxy, const std::string& url) {
  HttpClient client;
  HttpRequest req;
  req.url = url;
  req.proxy = proxy;
  req.timeout = 20s;
  return client.send(req);
}

// The release archive that scripts/setup-core packs: its Windows path comes in
// MURN_REAL_CORE_WIN_ZIP.
Result<std::string> releaseArchive() {
  std::string path = getEnv("MURN_REAL_CORE_WIN_ZIP");
  if (path.empty())
    return fail(
        "MURN_REAL_CORE_WIN_ZIP is not set: run the tests through scripts/test, or set it to the "
        "Windows path of the output of scripts/setup-core windows-zip");
  return readFile(path, 256ull << 20);
}

TEST(WindowsRealCore, InstallerFetchesChecksUnpacksAndRunsTheReleaseArchive) {
  Result<std::string> core = test::realCore();
  ASSERT_TRUE(core) << core.error().text;
  Result<std::string> archive = releaseArchive();
  ASSERT_TRUE(archive) << archive.error().text;
  Result<std::string> coreBytes = readFile(*core, 256ull << 20);
  ASSERT_TRUE(coreBytes) << coreBytes.error().text;

  test::TempDir tmp;
  test::EnvGuard env;
  env.set("LOCALAPPDATA", tmp.file("local"));
  test::FixtureServer site;
  site.route("/sing-box-1.12.25-windows-amd64.zip", [&](const test::FixtureRequest&) {
    return test::FixtureReply::text(*archive).with("Content-Type", "application/zip");
  });
  site.route("/page",
             [](const test::FixtureRequest&) { return test::FixtureReply::text(pageText); });
  AppOptions opts{.siteBase = site.origin(), .dataDir = tmp.file("data")};
  opts.programDir = tmp.file("program");  // no core placed by hand
  ASSERT_TRUE(makeDirs(opts.programDir));
  opts.coreURLs = {site.url("/sing-box-1.12.25-windows-amd64.zip")};
  opts.coreSum = sha256Hex(*archive);
  App app(std::move(opts));

  Status s = app.ensureCore();
  ASSERT_TRUE(s) << s.error().text;
  const std::string installed = coreExe(app.opts.dataDir);
  EXPECT_EQ(findCore(app.opts.dataDir, app.opts.programDir), installed);
  Result<std::string> unpacked = readFile(installed, 256ull << 20);
  ASSERT_TRUE(unpacked) << unpacked.error().text;
  EXPECT_TRUE(*unpacked == *coreBytes) << "the unpacked core is not the archive's sing-box.exe";
  EXPECT_EQ(app.progress.view().dlDone, static_cast<int64_t>(archive->size()));

  // The unpacked core runs: its version, then a proxy on a free port that carries a page.
  Result<test::CoreCommand> version = test::runCoreCommand(installed, {"version"});
  ASSERT_TRUE(version) << version.error().text;
  EXPECT_EQ(version->code, 0) << version->output;
  EXPECT_TRUE(version->output.starts_with("sing-box version 1.12.25")) << version->output;

  int port = test::freePort();
  std::string config = tmp.file("mixed.json");
  ASSERT_TRUE(writeFileAtomic(config, test::mixedConfig(port)));
  test::LaunchLog log;
  Result<StopFn> stop = startDirect(installed, config, log.onLine(), log.exits);
  ASSERT_TRUE(stop) << stop.error().text;
  if (!log.waitFor("sing-box started")) {
    (*stop)();
    (void)log.exitText();
    FAIL() << "no ready line: " << ::testing::PrintToString(log.lines());
  }
  // By address and in absolute form over a plain connection: WinHTTP would send a request for a
  // numeric host to a named proxy in origin form, and a name would need a lookup, which this core
  // under Wine asks of the machine's DNS server instead of the hosts file.
  std::unique_ptr<test::RawConn> conn = test::RawConn::open(port);
  ASSERT_TRUE(conn) << "nothing accepts on the core's port " << port;
  const std::string pageURL = site.url("/page");
  ASSERT_TRUE(conn->send("GET " + pageURL + " HTTP/1.1\r\nHost: " + site.origin().substr(7) +
                         "\r\nConnection: close\r\n\r\n"));
  conn->waitClosed(20s);
  (*stop)();
  (void)log.exitText();
  EXPECT_TRUE(conn->received().starts_with("HTTP/1.1 200"))
      << conn->received() << ::testing::PrintToString(log.lines());
  EXPECT_TRUE(conn->received().ends_with(pageText)) << conn->received();
}

class WindowsRealTunnelSerial : public ::testing::Test {
 protected:
  void SetUp() override {
    Result<std::string> core = test::realCore();
    ASSERT_TRUE(core) << core.error().text;
    core_ = *core;
    tunnelDir_ = getEnv("MURN_TUNNEL_DIR");
    ASSERT_FALSE(tunnelDir_.empty())
        << "MURN_TUNNEL_DIR is not set: tests/wine/unit starts the tunnel servers (the native "
           "build's tunnel_fixture with the Linux real core) and names their folder there";
    Result<std::string> links = readFile(joinPath(tunnelDir_, "links.txt"), 65536);
    ASSERT_TRUE(links) << links.error().text;
    links_ = *links;
    ASSERT_EQ(splitNonEmpty(links_, '\n').size(), 3u) << links_;

    env_.set("LOCALAPPDATA", dir_.file("local"));
    site_.route("/sub", [this](const test::FixtureRequest&) {
      return test::FixtureReply::text(links_).with("profile-title", "loopback");
    });
    site_.route("/page",
                [](const test::FixtureRequest&) { return test::FixtureReply::text(pageText); });
    // A real probe crosses the internet; a loopback answer must take time too, or it counts as 0.
    probe_.route("/generate_204", [](const test::FixtureRequest&) {
      test::FixtureReply r = test::FixtureReply::text("", 204);
      r.delay = 30ms;
      return r;
    });

    Status user = test::writeProxyValues(test::userProxyValues);
    ASSERT_TRUE(user) << user.error().text;
  }

  std::unique_ptr<App> makeApp(int64_t server) {
    AppOptions opts{.siteBase = site_.origin(), .dataDir = dir_.file("data")};
    // By name, so that it goes through the tunnel (private addresses go direct by design).
    opts.probeURL = "http://localhost:" + std::to_string(probe_.port()) + "/generate_204";
    opts.findCore = [core = core_] { return core; };
    opts.coreURLs = {site_.url("/missing.zip")};
    auto app = std::make_unique<App>(std::move(opts));
    app->store.update([&](Settings& s) {
      s.SubURL = site_.url("/sub");
      s.Mode = Mode::proxy;
      s.Server = server;
    });
    return app;
  }

  // The server core's lines, as tunnel_fixture keeps them, about inbound `tag` (any when empty)
  // and `destination`; waits up to 5 s for at least `atLeast` of them (they come through a pipe
  // and a file, after the reply).
  size_t crossings(const std::string& tag, const std::string& destination, size_t atLeast) {
    size_t n = 0;
    test::waitUntil(
        [&] {
          n = 0;
          const std::string text =
              readFile(joinPath(tunnelDir_, "server.log"), 64ull << 20).value_or("");
          for (std::string_view l : splitNonEmpty(text, '\n'))
            n += (tag.empty() || l.find("[" + tag + "]") != std::string_view::npos) &&
                 l.find(destination) != std::string_view::npos;
          return n >= atLeast;
        },
        5s, 100ms);
    return n;
  }

  static std::string why(App& app) {
    std::string all = app.core.snapshot().errText + "\n";
    for (const std::string& l : app.core.log.tail(20)) all += l + "\n";
    return all;
  }

  static int64_t waitPing(App& app) {
    test::waitUntil([&] { return app.progress.view().ping != 0; }, 20s);
    return app.progress.view().ping;
  }

  std::string core_, tunnelDir_, links_;
  test::TempDir dir_;
  test::EnvGuard env_;
  test::FixtureServer site_, probe_;
};

TEST_F(WindowsRealTunnelSerial, ProxyModeCarriesPageAndProbeThroughEachServer) {
  const char* tags[] = {"reality-in", "ws-in", "grpc-in"};
  const std::string pageHost = "localhost:" + std::to_string(site_.port());
  const std::string probeHost = "localhost:" + std::to_string(probe_.port());
  for (int64_t index : {0, 1, 2}) {
    const std::string tag = tags[index];
    SCOPED_TRACE(tag);
    std::unique_ptr<App> app = makeApp(index);
    size_t pagesBefore = crossings(tag, pageHost, 0), probesBefore = crossings(tag, probeHost, 0);
    int probeHits = probe_.hits();

    ASSERT_TRUE(app->connect()) << why(*app);
    Core::Snapshot snap = app->core.snapshot();
    ASSERT_EQ(snap.state, CoreState::on) << why(*app);
    EXPECT_EQ(snap.mode, Mode::proxy);
    test::ProxyValues on = test::readProxyValues();
    EXPECT_EQ(on.enable, 1u);
    EXPECT_EQ(on.server, "127.0.0.1:2080");

    // The page by WinHTTP through the address the registry names, across the server core.
    Result<HttpResponse> page = fetchThrough(on.server, "http://" + pageHost + "/page");
    ASSERT_TRUE(page) << page.error().text << "\n" << why(*app);
    EXPECT_EQ(page->status, 200) << page->body;
    EXPECT_EQ(page->body, pageText);
    EXPECT_GT(crossings(tag, pageHost, pagesBefore + 1), pagesBefore)
        << "the page did not cross the server core's " << tag;

    // The latency probe that the connect started went the same way and answered.
    int64_t ping = waitPing(*app);
    EXPECT_GT(ping, 0) << "no probe answered through the tunnel\n" << why(*app);
    EXPECT_GT(probe_.hits(), probeHits);
    EXPECT_GT(crossings(tag, probeHost, probesBefore + 1), probesBefore)
        << "the probe did not cross the server core's " << tag;

    app->core.Stop();
    EXPECT_EQ(app->core.snapshot().state, CoreState::off);
    EXPECT_EQ(test::readProxyValues(), test::userProxyValues);
  }
}

}  // namespace
}  // namespace murn

#endif
