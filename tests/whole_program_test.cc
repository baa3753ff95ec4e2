// The built program as a user starts it, on the real port 17862, with its data and registry in
// temporary folders and no browser on its PATH. Native build only.
#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>

#include "app/app.h"
#include "desktop/system_proxy.h"
#include "fixed_values.h"
#include "http/loopback_client.h"
#include "os/files.h"
#include "os/http_client.h"
#include "os/paths.h"
#include "os/process.h"
#include "os/registry.h"
#include "support/env_guard.h"
#include "support/fake_core.h"
#include "support/fixture_server.h"
#include "support/other_platform.h"
#include "support/other_user.h"
#include "support/raw_conn.h"
#include "support/wait.h"
#include "util/json_text.h"

namespace murn {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

const std::string programPath = std::string(MURN_BUILD_DIR) + "/murn";

// A home of its own for one test: data, registry and an empty PATH.
struct Home {
  Home() {
    root = (fs::temp_directory_path() /
            ("murn-whole-" + std::to_string(Clock::now().time_since_epoch().count())))
               .string();
    for (const char* d : {"local", "config", "bin"}) fs::create_directories(fs::path(root) / d);
  }
  ~Home() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  std::string instanceFile() const { return root + "/local/MURN/instance.json"; }
  std::string root;
};

// One run of the program; killed at the end of the test if it still runs.
class ProgramRun {
 public:
  ProgramRun(const Home& home, std::vector<std::string> args = {}) {
    // The shell prints its process id, which the program then takes over (exec twice), so that
    // signals can be sent to the program itself. The latency probe stays on this machine.
    std::vector<std::string> shArgs = {"-c",
                                       "ulimit -c 0; echo $$; exec \"$@\"",
                                       "sh",
                                       "/usr/bin/env",
                                       "-u",
                                       "MURN_SITE",
                                       "LOCALAPPDATA=" + home.root + "/local",
                                       "XDG_CONFIG_HOME=" + home.root + "/config",
                                       "XDG_DATA_HOME=" + home.root + "/local",
                                       "HOME=" + home.root,
                                       "MURN_PROBE_URL=http://127.0.0.1:1/generate_204",
                                       "PATH=" + home.root + "/bin",
                                       programPath};
    shArgs.insert(shArgs.end(), args.begin(), args.end());
    auto child = ChildProcess::start("/bin/sh", shArgs);
    if (!child) {
      ADD_FAILURE() << child.error().text;
      return;
    }
    child_ = std::make_unique<ChildProcess>(std::move(*child));
    started_ = Clock::now();
    std::future<int> pid = pid_.get_future();
    drain_ = std::thread([c = child_.get(), this] {
      bool told = false;
      char buf[4096];
      while (size_t n = c->read(buf, sizeof buf)) {
        std::lock_guard lock(outMu_);
        out_.append(buf, n);
        if (size_t nl = out_.find('\n'); !told && nl != std::string::npos) {
          pid_.set_value(std::atoi(out_.substr(0, nl).c_str()));
          told = true;
        }
      }
      if (!told) pid_.set_value(0);
    });
    exit_ = std::async(std::launch::async, [c = child_.get()] {
              Result<int> code = c->wait();
              return code ? *code : -1;
            }).share();
    pidValue_ = pid.get();
  }
  ~ProgramRun() {
    if (!child_) return;
    if (exit_.wait_for(0s) != std::future_status::ready) child_->kill();
    exit_.wait();
    drain_.join();
  }
  // The exit code, when the program ends within `timeout`.
  std::optional<int> exitWithin(std::chrono::milliseconds timeout) {
    if (!child_ || exit_.wait_for(timeout) != std::future_status::ready) return std::nullopt;
    return exit_.get();  // a shared future: may be asked again
  }
  Clock::time_point started() const { return started_; }
  // Waits until the program's output holds `text`; false when it did not within `limit`.
  bool printed(const std::string& text, std::chrono::milliseconds limit = 5s) {
    return test::waitUntil(
        [&] {
          std::lock_guard lock(outMu_);
          return out_.find(text) != std::string::npos;
        },
        limit);
  }
  // Ends the program by force, as a crash or the task manager would.
  void kill() {
    if (child_) child_->kill();
    exit_.wait();
  }
#ifndef _WIN32
  // Sends `sig` to the program.
  void signal(int sig) {
    ASSERT_GT(pidValue_, 0);
    ASSERT_EQ(::kill(pidValue_, sig), 0);
  }
#endif

 private:
  std::unique_ptr<ChildProcess> child_;
  std::promise<int> pid_;
  int pidValue_ = 0;
  std::thread drain_;
  std::shared_future<int> exit_;
  Clock::time_point started_;
  std::mutex outMu_;
  std::string out_;  // what the program wrote so far, after the shell's process id
};

bool waitForPing() {
  return test::waitUntil([] {
    auto r = loopbackRequest(uiPort, {.target = "/ping", .timeout = 1s});
    return r && r->body == "murn";
  });
}

std::string tokenOf(const Home& home) {
  auto text = readFile(home.instanceFile());
  if (!text) return "";
  auto j = parseJson(*text);
  return j && j->contains("Token") ? (*j)["Token"].get<std::string>() : "";
}

// "/api/quit" with the token: the program answers {"ok":true} and ends with code 0.
void quitAndExpectTheEnd(ProgramRun& run, const std::string& token) {
  auto quit = loopbackRequest(
      uiPort, {.method = "POST",
               .target = "/api/quit",
               .headers = {{"X-Murn-Token", token}, {"Content-Type", "application/json"}},
               .body = "{}"});
  ASSERT_TRUE(quit.has_value());
  EXPECT_EQ(quit->body, "{\"ok\":true}\n");
  EXPECT_EQ(run.exitWithin(15s), 0);
}

class WholeProgramSerial : public ::testing::Test {
 protected:
  void SetUp() override {
#ifdef _WIN32
    SKIP_ON_THIS_PLATFORM("the Windows program is run whole by the release scenarios under Wine");
#else
    ASSERT_TRUE(fileExists(programPath)) << "the native program is not built: " << programPath;
    ASSERT_FALSE(probePort(uiPort, 200ms)) << "port 17862 is taken by another program";
#endif
  }
};

TEST_F(WholeProgramSerial, ServesPingAndPageAndQuits) {
  Home home;
  ProgramRun run(home);
  ASSERT_TRUE(waitForPing());

  auto text = readFile(home.instanceFile());
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(text->size(), 44u);
  EXPECT_EQ(fs::status(home.instanceFile()).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  std::string token = tokenOf(home);
  ASSERT_EQ(token.size(), 32u);

  auto page = loopbackRequest(uiPort, {.target = "/"});
  ASSERT_TRUE(page.has_value());
  EXPECT_EQ(page->status, 200);
  EXPECT_NE(page->body.find(token), std::string::npos);

  quitAndExpectTheEnd(run, token);
  EXPECT_FALSE(fileExists(home.instanceFile()));
}

std::optional<OJson> apiCall(const std::string& token, const std::string& method,
                             const std::string& target, const std::string& body = "") {
  auto r = loopbackRequest(uiPort, {.method = method,
                                    .target = target,
                                    .headers = {{"X-Murn-Token", token}},
                                    .body = body,
                                    .timeout = 30s});
  if (!r) return std::nullopt;
  return parseJson(r->body);
}

// Polls the state until `done` holds for it, or 30 s pass.
std::optional<OJson> waitState(const std::string& token, std::function<bool(const OJson&)> done) {
  std::optional<OJson> s;
  if (test::waitUntil([&] { return (s = apiCall(token, "GET", "/api/state")) && done(*s); }, 30s)) {
    return s;
  }
  return std::nullopt;
}

// Started from a terminal where no window can open, the program still says where its page is.
TEST_F(WholeProgramSerial, PrintsThePageAddressWhenItServes) {
  Home home;
  ProgramRun run(home);
  ASSERT_TRUE(waitForPing());
  EXPECT_TRUE(run.printed("http://127.0.0.1:17862/\n"));
  quitAndExpectTheEnd(run, tokenOf(home));
}

TEST_F(WholeProgramSerial, WithoutAProfileItStopsWithAMessageAndUsesNoSharedFolder) {
  Home home;
  std::string tmp = home.root + "/tmp";
  fs::create_directories(tmp);
  // No LOCALAPPDATA, XDG_DATA_HOME or HOME: only the temporary folder is known.
  auto child = ChildProcess::start(
      "/usr/bin/env", {"-i", "TMPDIR=" + tmp, "PATH=" + home.root + "/bin", programPath});
  ASSERT_TRUE(child.has_value()) << child.error().text;
  std::string out;
  char buf[4096];
  for (size_t n; (n = child->read(buf, sizeof buf)) > 0;) out.append(buf, n);
  Result<int> code = child->wait();
  ASSERT_TRUE(code.has_value());
  EXPECT_NE(out.find("Не найдена папка профиля пользователя"), std::string::npos) << out;
  EXPECT_FALSE(fs::exists(tmp + "/MURN"));
  EXPECT_FALSE(probePort(uiPort, 200ms)) << "it must not serve";
}

// What a client run as another user (uid 65534, by setpriv) gets from `target`: curl's body and
// "status=<HTTP status>" (000 when the connection gave no reply).
std::string otherUserGets(const std::string& target, const std::string& token) {
  std::vector<std::string> args = {"/usr/bin/curl", "-s", "-m", "5", "-w", "status=%{http_code}"};
  if (!token.empty()) {
    args.insert(args.end(), {"-X", "POST", "-H", "X-Murn-Token: " + token, "-H",
                             "Content-Type: application/json", "--data", "{}"});
  }
  args.push_back("http://127.0.0.1:" + std::to_string(uiPort) + target);
  return test::asOtherUser(args);
}

TEST_F(WholeProgramSerial, AnotherUserGetsNoPageNoTokenAndNoApi) {
  Home home;
  ProgramRun run(home);
  ASSERT_TRUE(waitForPing());
  std::string token = tokenOf(home);
  ASSERT_EQ(token.size(), 32u);

  std::string page = otherUserGets("/", "");
  EXPECT_EQ(page, "status=000");
  EXPECT_EQ(page.find(token), std::string::npos);
  EXPECT_EQ(otherUserGets("/ping", ""), "status=000");
  // Even with the token (read from elsewhere), no command: the program must still run afterwards.
  EXPECT_EQ(otherUserGets("/api/state", token), "status=000");
  EXPECT_EQ(otherUserGets("/api/quit", token), "status=000");
  EXPECT_FALSE(run.exitWithin(1s).has_value()) << "another user ended the program";

  // The program's own user is served as before.
  auto same = loopbackRequest(uiPort, {.target = "/"});
  ASSERT_TRUE(same.has_value());
  EXPECT_EQ(same->status, 200);
  EXPECT_NE(same->body.find(token), std::string::npos);
  quitAndExpectTheEnd(run, token);
}

TEST_F(WholeProgramSerial, SecondStartHandsOverAndEnds) {
  Home home;
  ProgramRun first(home);
  ASSERT_TRUE(waitForPing());
  std::string token = tokenOf(home);
  std::optional<OJson> before = apiCall(token, "GET", "/api/state");
  ASSERT_TRUE(before.has_value());
  EXPECT_EQ((*before)["configured"], false);
  {
    ProgramRun second(home, {"murn://import?url=https://murn.example/sub/1"});
    EXPECT_EQ(second.exitWithin(15s), 0);
  }
  auto ping = loopbackRequest(uiPort, {.target = "/ping"});
  ASSERT_TRUE(ping.has_value()) << "the first instance is gone";
  EXPECT_EQ(ping->body, "murn");
  // The first instance took the link over: it is the subscription now.
  EXPECT_TRUE(waitState(token, [](const OJson& s) { return s["configured"] == true; }));
  auto settings = readFile(home.root + "/local/MURN/settings.json");
  ASSERT_TRUE(settings.has_value());
  EXPECT_NE(settings->find("https://murn.example/sub/1"), std::string::npos) << *settings;
  quitAndExpectTheEnd(first, token);
}

// Another account's program holds the port and answers HTTP like the program would. A second start
// with the user's link sends it neither the link nor the session token of instance.json, and says
// that the port is taken.
TEST_F(WholeProgramSerial, ASecondStartSendsNothingToAnotherUsersProgramOnThePort) {
  Home home;
  const std::string data = home.root + "/local/MURN";
  fs::create_directories(data);
  const std::string token = "0123456789abcdef0123456789abcdef";
  ASSERT_TRUE(writeFileAtomic(home.instanceFile(), R"({"Token":")" + token + R"("})"));
  // Answers every request head with 200 and prints all it read once a connection says "END".
  const std::string listener = R"(
import socket, sys
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)  # the port may be in TIME_WAIT
s.bind(("127.0.0.1", int(sys.argv[1])))
s.listen(8)
s.settimeout(30)
seen = b""
while b"END" not in seen:
    c, _ = s.accept()
    c.settimeout(3)
    got = b""
    try:
        while True:
            piece = c.recv(65536)
            if not piece:
                break
            got += piece
            if b"\r\n\r\n" in got:
                c.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n")
    except OSError:
        pass
    c.close()
    seen += got
print("read:", seen.decode("utf-8", "replace"))
)";
  auto other = std::async(std::launch::async, [&] {
    return test::asOtherUser({"/usr/bin/python3", "-c", listener, std::to_string(uiPort)});
  });
  bool listening = false;
  for (auto end = Clock::now() + 10s; !listening && Clock::now() < end;) {
    listening = probePort(uiPort, 100ms);
    if (!listening) std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(listening) << other.get();
  {
    ProgramRun second(home, {"murn://import?url=https://murn.example/sub/personal"});
    EXPECT_EQ(second.exitWithin(15s), 0);
    EXPECT_TRUE(second.printed("Порт 17862 занят другой программой", 1s));
  }
  auto end = test::RawConn::open(uiPort);
  ASSERT_TRUE(end);
  end->send("END");
  end->close();
  std::string read = other.get();
  EXPECT_NE(read.find("read:"), std::string::npos) << read;
  EXPECT_EQ(read.find(token), std::string::npos) << read;
  EXPECT_EQ(read.find("sub/personal"), std::string::npos) << read;
}

// A double click starts the program twice at once. The second start meets a first one that has
// taken the port but is still reading its large saved subscription, on a first run or with the
// instance.json that a run killed earlier left behind: the link is still handed over, and no "port
// taken" message shows.
TEST_F(WholeProgramSerial, ASecondStartWhileTheFirstIsStartingHandsOver) {
  std::string raw;
  for (int n = 0; raw.size() < (1u << 20); ++n) {
    raw += "vless://u@h" + std::to_string(n) + ".example:443#s\n";
  }
  const std::string cache = compactJson(OJson{{"info", OJson::object()}, {"raw", raw}});
  for (bool leftByAKill : {false, true}) {
    SCOPED_TRACE(leftByAKill ? "an instance.json left by a killed run" : "no instance.json");
    Home home;
    const std::string data = home.root + "/local/MURN";
    fs::create_directories(data);
    ASSERT_TRUE(writeFileAtomic(data + "/subscription.json", cache));
    if (leftByAKill) {
      ASSERT_TRUE(writeFileAtomic(home.instanceFile(), R"({"Token":"left-by-a-killed-run"})"));
    }

    ProgramRun first(home);
    bool listening = false;
    for (auto end = Clock::now() + 10s; !listening && Clock::now() < end;) {
      listening = probePort(uiPort, 100ms);
    }
    ASSERT_TRUE(listening);
    {
      ProgramRun second(home, {"murn://import?url=https://murn.example/sub/1"});
      EXPECT_EQ(second.exitWithin(15s), 0);
      EXPECT_FALSE(second.printed("занят", 100ms)) << "the second start said the port is taken";
    }
    ASSERT_TRUE(waitForPing());
    std::string token = tokenOf(home);
    EXPECT_NE(token, "left-by-a-killed-run");
    EXPECT_TRUE(waitState(token, [](const OJson& s) { return s["configured"] == true; }))
        << "the first instance never took the link over";
    auto settings = readFile(data + "/settings.json");
    EXPECT_TRUE(settings && settings->find("https://murn.example/sub/1") != std::string::npos)
        << "settings.json does not hold the handed-over link";
    quitAndExpectTheEnd(first, token);
  }
}

TEST_F(WholeProgramSerial, EndsEightToTenSecondsAfterTheLastStreamCloses) {
  Home home;
  ProgramRun run(home);
  ASSERT_TRUE(waitForPing());
  auto ev = test::EventReader::open(uiPort, "/api/events?t=" + tokenOf(home), "");
  ASSERT_TRUE(ev);
  ASSERT_TRUE(ev->next(5s));
  std::this_thread::sleep_for(2500ms);  // the watcher looks at least once while it is open
  ev->close();
  auto closed = Clock::now();
  auto code = run.exitWithin(20s);
  auto took = Clock::now() - closed;
  EXPECT_EQ(code, 0);
  EXPECT_GE(took, 8s);
  EXPECT_LE(took, 13s);  // ten seconds, and slack for a loaded machine
  EXPECT_FALSE(fileExists(home.instanceFile()));
}

std::pair<std::string, uint32_t> userProxy() {
  Result<RegKey> key = regOpen(internetSettingsKey, false);
  if (!key) return {"", 0};
  return {regGet(*key, "ProxyServer").text, regGet(*key, "ProxyEnable").number};
}

// A home with the stand-in core installed in the data folder, the user's own proxy values in the
// registry hive (which this process reads too) and a subscription server naming one server.
struct ConnectHome {
  Home home;
  test::EnvGuard env;
  test::FixtureServer site;

  ConnectHome() {
    env.set("XDG_CONFIG_HOME", home.root + "/config");
    Result<RegKey> key = regOpen(internetSettingsKey, true);
    EXPECT_TRUE(key);
    EXPECT_TRUE(regSetString(*key, "ProxyServer", "10.0.0.1:3128"));
    EXPECT_TRUE(regSetDWORD(*key, "ProxyEnable", 0));
    fs::path core = fs::path(home.root) / "local/MURN/core/1.12.25/sing-box";
    fs::create_directories(core.parent_path());
    fs::copy_file(test::fakeCore(), core);
    site.route("/sub", [](const test::FixtureRequest&) {
      return test::FixtureReply::text(
          "vless://11111111-2222-3333-4444-555555555555@127.0.0.1:443#Один\n");
    });
    site.route("/page",
               [](const test::FixtureRequest&) { return test::FixtureReply::text("hello"); });
  }

  // Pastes the link and connects; returns the token and the state once it left "starting".
  std::pair<std::string, std::optional<OJson>> connect() {
    std::string token = tokenOf(home);
    auto linked = apiCall(token, "POST", "/api/link", R"({"url":")" + site.url("/sub") + R"("})");
    EXPECT_TRUE(linked && *linked == OJson({{"ok", true}}));
    EXPECT_EQ(apiCall(token, "POST", "/api/connect"), OJson({{"ok", true}}));
    return {token, waitState(token, [](const OJson& s) {
              return s["state"] != "starting" && s["state"] != "";
            })};
  }

  // Once the program serves, connect() expecting the state "on"; with `token` and `state`, those of
  // the connect. Call under ASSERT_NO_FATAL_FAILURE: a failure ends the test.
  void connectOn(std::string* token = nullptr, OJson* state = nullptr) {
    ASSERT_TRUE(waitForPing());
    auto [t, on] = connect();
    ASSERT_TRUE(on);
    ASSERT_EQ((*on)["state"], "on") << (*on)["error"];
    if (token) *token = t;
    if (state) *state = *on;
  }

  // The user also has an override list and a setup script (AutoConfigURL) of their own.
  void addScript() {
    Result<RegKey> key = regOpen(internetSettingsKey, true);
    ASSERT_TRUE(key);
    ASSERT_TRUE(regSetString(*key, "ProxyOverride", "*.corp;<local>"));
    ASSERT_TRUE(regSetString(*key, "AutoConfigURL", "http://wpad.corp/proxy.pac"));
  }

  // Ends stand-in cores left behind by a killed program (their command line names this home).
  void killOrphanCores() {
    auto pkill = ChildProcess::start("/usr/bin/pkill", {"-KILL", "-f", home.root});
    if (pkill) (void)pkill->wait();
  }
};

TEST_F(WholeProgramSerial, ConnectsThroughTheStandInCoreAndGivesTheProxyBack) {
  ConnectHome h;
  ProgramRun run(h.home);
  std::string token;
  OJson on;
  ASSERT_NO_FATAL_FAILURE(h.connectOn(&token, &on));
  EXPECT_EQ(on["connMode"], "proxy");
  EXPECT_EQ(userProxy(), (std::pair<std::string, uint32_t>{"127.0.0.1:2080", 1}));

  // A page fetched the way a browser would, through the address the system proxy names.
  HttpClient browser;
  auto page = browser.send({.url = h.site.url("/page"), .proxy = userProxy().first});
  ASSERT_TRUE(page) << page.error().text;
  EXPECT_EQ(page->body, "hello");

  // Uptime counts, and the probe has been made (to a loopback port where nothing listens: the
  // stand-in's "502 Bad Gateway" is an answer too).
  auto later = waitState(token, [](const OJson& s) { return s["uptime"] >= 1 && s["ping"] != 0; });
  ASSERT_TRUE(later);
  EXPECT_EQ((*later)["state"], "on");

  ASSERT_EQ(*apiCall(token, "POST", "/api/disconnect"), OJson({{"ok", true}}));
  auto off = apiCall(token, "GET", "/api/state");
  ASSERT_TRUE(off);
  EXPECT_EQ((*off)["state"], "off");
  EXPECT_EQ((*off)["ping"], 0);
  EXPECT_EQ(userProxy(), (std::pair<std::string, uint32_t>{"10.0.0.1:3128", 0}));

  apiCall(token, "POST", "/api/quit", "{}");
  EXPECT_EQ(run.exitWithin(15s), 0);
}

TEST_F(WholeProgramSerial, ACrashWhileConnectedIsRepairedByTheNextStart) {
  ConnectHome h;
  {
    ProgramRun run(h.home);
    ASSERT_NO_FATAL_FAILURE(h.connectOn());
    ASSERT_EQ(userProxy(), (std::pair<std::string, uint32_t>{"127.0.0.1:2080", 1}));
    run.kill();
  }
  h.killOrphanCores();
  EXPECT_EQ(userProxy(), (std::pair<std::string, uint32_t>{"127.0.0.1:2080", 1}));
  ProgramRun again(h.home);
  ASSERT_TRUE(waitForPing());
  EXPECT_EQ(userProxy(), (std::pair<std::string, uint32_t>{"10.0.0.1:3128", 0}));
  apiCall(tokenOf(h.home), "POST", "/api/quit", "{}");
  EXPECT_EQ(again.exitWithin(15s), 0);
}

// A program killed by force (kill -9) takes its core with it: the proxy port is free again within
// a second, so the next start can listen there.
TEST_F(WholeProgramSerial, AKilledProgramTakesItsCoreWithIt) {
  ConnectHome h;
  {
    ProgramRun run(h.home);
    ASSERT_NO_FATAL_FAILURE(h.connectOn());
    ASSERT_TRUE(probePort(proxyPort, 2s)) << "the core does not listen";
    run.kill();
  }
  // About a second; the bound is generous for a loaded machine.
  bool freed = test::waitUntil([] { return !probePort(proxyPort, 100ms); });
  h.killOrphanCores();  // whatever the outcome, no core stays behind
  EXPECT_TRUE(freed) << "the core outlived the killed program";
}

#ifndef _WIN32

// Every value of the user's proxy setting, and the Run value of the logon repair; nullopt = absent.
struct AllValues {
  std::optional<uint32_t> enable;
  std::optional<std::string> server, override, pac, repair;
  bool operator==(const AllValues&) const = default;
};

std::ostream& operator<<(std::ostream& os, const AllValues& v) {
  return os << "{enable=" << (v.enable ? std::to_string(*v.enable) : "-")
            << " server=" << v.server.value_or("-") << " override=" << v.override.value_or("-")
            << " pac=" << v.pac.value_or("-") << " repair=" << v.repair.value_or("-") << "}";
}

AllValues allValues() {
  AllValues v;
  auto text = [](RegValue r) { return r.found ? std::optional(r.text) : std::nullopt; };
  if (Result<RegKey> key = regOpen(internetSettingsKey, false)) {
    if (RegValue e = regGet(*key, "ProxyEnable"); e.found) v.enable = e.number;
    v.server = text(regGet(*key, "ProxyServer"));
    v.override = text(regGet(*key, "ProxyOverride"));
    v.pac = text(regGet(*key, "AutoConfigURL"));
  }
  if (Result<RegKey> run = regOpen(runKey, false)) v.repair = text(regGet(*run, repairValueName));
  return v;
}

// What ConnectHome and addScript wrote: the values every way back must restore exactly.
const AllValues scriptUser{0, "10.0.0.1:3128", "*.corp;<local>", "http://wpad.corp/proxy.pac", {}};

std::string repairOfProgram() {
  return "\"" + fs::canonical(programPath).string() + "\" --restore-proxy";
}

// Connected in mode "proxy": the program's values, the script out, the logon repair in place.
void expectConnected() {
  AllValues v = allValues();
  EXPECT_EQ(v.enable, 1u);
  EXPECT_EQ(v.server, "127.0.0.1:2080");
  EXPECT_EQ(v.override, proxyOverrideList);
  EXPECT_EQ(v.pac, std::nullopt) << "Windows would prefer the script to the program's proxy";
  EXPECT_EQ(v.repair, repairOfProgram());
}

bool portFreeWithin(int port, std::chrono::milliseconds limit) {
  return test::waitUntil([&] { return !probePort(port, 100ms); }, limit);
}

// The signals a session manager, a terminal or `kill` send: the exit sequence runs, the core is
// gone, and the user's values are back as they were.
TEST_F(WholeProgramSerial, EndSignalsWhileConnectedGiveEverythingBack) {
  for (int sig : {SIGTERM, SIGHUP, SIGINT}) {
    SCOPED_TRACE(sigabbrev_np(sig));
    ConnectHome h;
    h.addScript();
    ProgramRun run(h.home);
    ASSERT_NO_FATAL_FAILURE(h.connectOn());
    expectConnected();

    auto sent = Clock::now();
    run.signal(sig);
    EXPECT_EQ(run.exitWithin(15s), 0);
    auto ended = Clock::now();
    EXPECT_TRUE(portFreeWithin(proxyPort, 10s)) << "the core still listens";
    auto portFree = Clock::now();
    EXPECT_EQ(allValues(), scriptUser);
    EXPECT_FALSE(fileExists(h.home.instanceFile()));
    std::printf("%s: ended %lld ms after the signal, the core's port free after %lld ms\n",
                sigabbrev_np(sig), static_cast<long long>((ended - sent) / 1ms),
                static_cast<long long>((portFree - sent) / 1ms));
    h.killOrphanCores();
  }
}

// A fault kills the program; the repair it starts while dying gives the values back at once.
TEST_F(WholeProgramSerial, AFaultWhileConnectedIsRepairedWithoutTheUser) {
  ConnectHome h;
  h.addScript();
  ProgramRun run(h.home);
  ASSERT_NO_FATAL_FAILURE(h.connectOn());
  expectConnected();

  auto sent = Clock::now();
  run.signal(SIGSEGV);
  EXPECT_EQ(run.exitWithin(15s), 128 + SIGSEGV);
  EXPECT_TRUE(portFreeWithin(proxyPort, 10s)) << "the core outlived the program";
  auto portFree = Clock::now();
  test::waitUntil([&] { return allValues() == scriptUser; });
  EXPECT_EQ(allValues(), scriptUser);
  std::printf("SEGV: the core's port free after %lld ms, the values seen back after %lld ms\n",
              static_cast<long long>((portFree - sent) / 1ms),
              static_cast<long long>((Clock::now() - sent) / 1ms));
  EXPECT_FALSE(probePort(uiPort, 200ms)) << "the repair started a server";
  h.killOrphanCores();
}

// kill -9 (or a power loss): nothing runs at the end, but the Run value is there, and what
// Windows starts from it at the next logon gives everything back and starts nothing.
TEST_F(WholeProgramSerial, AHardKillLeavesTheLogonRepairWhichGivesEverythingBack) {
  ConnectHome h;
  h.addScript();
  {
    ProgramRun run(h.home);
    ASSERT_NO_FATAL_FAILURE(h.connectOn());
    run.kill();
  }
  h.killOrphanCores();
  ASSERT_TRUE(portFreeWithin(proxyPort, 5s));
  expectConnected();
  std::string instanceBefore = readFile(h.home.instanceFile()).value_or("");

  ProgramRun repair(h.home, {"--restore-proxy"});
  EXPECT_EQ(repair.exitWithin(15s), 0);
  EXPECT_EQ(allValues(), scriptUser);
  EXPECT_FALSE(probePort(uiPort, 200ms)) << "the repair started a server";
  EXPECT_FALSE(probePort(proxyPort, 200ms)) << "the repair started a core";
  EXPECT_EQ(readFile(h.home.instanceFile()).value_or(""), instanceBefore)
      << "the repair played the running instance";
  EXPECT_FALSE(fileExists(h.home.root + "/local/MURN/proxy-backup.json"));

  // Nothing left to repair: the role only makes sure the Run value is gone.
  ProgramRun again(h.home, {"--restore-proxy"});
  EXPECT_EQ(again.exitWithin(15s), 0);
  EXPECT_EQ(allValues(), scriptUser);
}

#endif

}  // namespace
}  // namespace murn
