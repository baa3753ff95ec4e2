// The built program as a user starts it, on the real port 17862, with its data and registry in
// temporary folders and no browser on its PATH. Native build only.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <thread>

#include "main/app.h"
#include "main/loopback_client.h"
#include "os/files.h"
#include "os/paths.h"
#include "os/process.h"
#include "support/raw_conn.h"

namespace murn {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

const std::string kProgram = std::string(MURN_BUILD_DIR) + "/murn";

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
    std::vector<std::string> envArgs = {"-u",
                                        "MURN_SITE",
                                        "LOCALAPPDATA=" + home.root + "/local",
                                        "XDG_CONFIG_HOME=" + home.root + "/config",
                                        "XDG_DATA_HOME=" + home.root + "/local",
                                        "HOME=" + home.root,
                                        "PATH=" + home.root + "/bin",
                                        kProgram};
    envArgs.insert(envArgs.end(), args.begin(), args.end());
    auto child = ChildProcess::start("/usr/bin/env", envArgs);
    if (!child) {
      ADD_FAILURE() << child.error().text;
      return;
    }
    child_ = std::make_unique<ChildProcess>(std::move(*child));
    started_ = Clock::now();
    drain_ = std::thread([c = child_.get()] {
      char buf[4096];
      while (c->read(buf, sizeof buf) > 0) {
      }
    });
    exit_ = std::async(std::launch::async, [c = child_.get()] {
              Result<int> code = c->wait();
              return code ? *code : -1;
            }).share();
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

 private:
  std::unique_ptr<ChildProcess> child_;
  std::thread drain_;
  std::shared_future<int> exit_;
  Clock::time_point started_;
};

bool waitForPing() {
  for (int i = 0; i < 100; ++i) {
    auto r = loopbackRequest(uiPort, {.target = "/ping", .timeout = 1s});
    if (r && r->body == "murn") return true;
    std::this_thread::sleep_for(100ms);
  }
  return false;
}

std::string tokenOf(const Home& home) {
  auto text = readFile(home.instanceFile());
  if (!text) return "";
  auto j = parseJson(*text);
  return j && j->contains("Token") ? (*j)["Token"].get<std::string>() : "";
}

class WholeProgramSerial : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fileExists(kProgram)) GTEST_SKIP() << "the native program is not built here";
    if (probePort(uiPort, 200ms)) GTEST_SKIP() << "port 17862 is taken by another program";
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

  auto quit = loopbackRequest(
      uiPort, {.method = "POST",
               .target = "/api/quit",
               .headers = {{"X-Murn-Token", token}, {"Content-Type", "application/json"}},
               .body = "{}"});
  ASSERT_TRUE(quit.has_value());
  EXPECT_EQ(quit->body, "{\"ok\":true}\n");
  EXPECT_EQ(run.exitWithin(5s), 0);
  EXPECT_FALSE(fileExists(home.instanceFile()));
}

TEST_F(WholeProgramSerial, SecondStartHandsOverAndEnds) {
  Home home;
  ProgramRun first(home);
  ASSERT_TRUE(waitForPing());
  {
    ProgramRun second(home, {"murn://import?url=https://murn.example/sub/1"});
    auto code = second.exitWithin(3s);
    EXPECT_EQ(code, 0);
    EXPECT_LT(Clock::now() - second.started(), 1500ms);
  }
  auto ping = loopbackRequest(uiPort, {.target = "/ping"});
  ASSERT_TRUE(ping.has_value()) << "the first instance is gone";
  EXPECT_EQ(ping->body, "murn");
  auto r = loopbackRequest(uiPort, {.method = "POST",
                                    .target = "/api/quit",
                                    .headers = {{"X-Murn-Token", tokenOf(home)}},
                                    .body = "{}"});
  EXPECT_TRUE(r.has_value());
  EXPECT_EQ(first.exitWithin(5s), 0);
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
  auto code = run.exitWithin(15s);
  auto took = Clock::now() - closed;
  EXPECT_EQ(code, 0);
  EXPECT_GE(took, 8s);
  EXPECT_LE(took, 10500ms);
  EXPECT_FALSE(fileExists(home.instanceFile()));
}

}  // namespace
}  // namespace murn
