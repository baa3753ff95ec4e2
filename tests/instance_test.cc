#include "instance/instance.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "data_files.h"
#include "http/loopback_client.h"
#include "os/files.h"
#include "support/fixture_server.h"
#include "support/served_app.h"
#include "support/temp_dir.h"

namespace murn {
namespace {

using namespace std::chrono_literals;
using test::ServedApp;
using test::TempDir;
using test::testToken;

TEST(Instance, InstanceFile) {
  TempDir dir;
  EXPECT_EQ(readInstanceToken(dir.path()), std::nullopt);
  ASSERT_TRUE(writeInstanceFile(dir.path(), testToken).has_value());
  std::string path = instancePath(dir.path());
  auto text = readFile(path);
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text, std::string("{\"Token\":\"") + testToken + "\"}");
  EXPECT_EQ(text->size(), 44u);
  EXPECT_EQ(readInstanceToken(dir.path()), testToken);

  struct Row {
    const char* content;
    std::optional<std::string> token;
  } rows[] = {
      {"", std::nullopt}, {"[1]", std::nullopt}, {"{\"Token\":", std::nullopt},
      {"{}", ""},         {"{\"Token\":5}", ""}, {"{\"Token\":\"abc\"} ", "abc"},
  };
  for (const Row& r : rows) {
    ASSERT_TRUE(writeFileAtomic(path, r.content).has_value());
    EXPECT_EQ(readInstanceToken(dir.path()), r.token) << r.content;
  }
}

TEST(Instance, HandOverCountsAnyHttpAnswer) {
  TempDir dir;
  std::atomic<int> opened = 0;
  AppOptions o;
  o.openWindow = [&](const std::string&) { ++opened; };
  ServedApp s(o);
  EXPECT_FALSE(handOver(s.port(), dir.path(), "")) << "no instance file, no hand-over";

  ASSERT_TRUE(writeInstanceFile(dir.path(), testToken).has_value());
  EXPECT_TRUE(handOver(s.port(), dir.path(), "https://murn.example/s"));
  EXPECT_EQ(opened, 1);

  ASSERT_TRUE(writeInstanceFile(dir.path(), "stale").has_value());
  EXPECT_TRUE(handOver(s.port(), dir.path(), "")) << "a refusal is an answer too";
  EXPECT_EQ(opened, 1);

  int freePort;
  {
    auto srv = HttpServer::listen(0);
    freePort = (*srv)->port();
  }
  EXPECT_FALSE(handOver(freePort, dir.path(), ""));
}

// An answer whose body never ends (a stalled program on the port, or one that streams) still
// counts: the head is the answer.
TEST(Instance, HandOverEndsWithTheAnswersHead) {
  TempDir dir;
  ASSERT_TRUE(writeInstanceFile(dir.path(), testToken).has_value());
  test::FixtureServer srv;
  srv.route("/api/show", [](const test::FixtureRequest&) {
    test::FixtureReply r;
    r.status = 200;
    r.streamBytes = 256 * 1024;  // announced, but after the first piece nothing more comes
    r.pieceDelay = 60s;
    return r;
  });
  EXPECT_TRUE(handOver(srv.port(), dir.path(), "https://murn.example/s"));
  EXPECT_EQ(srv.hits(), 1);
}

TEST(Instance, QuitRunning) {
  TempDir dir;
  // Without a file nothing is sent at all.
  std::atomic<int> requests = 0;
  auto srv = HttpServer::listen(0);
  ASSERT_TRUE(srv.has_value());
  std::thread t([&] { (*srv)->serve([&](Response&, Request&) { ++requests; }); });
  quitRunning((*srv)->port(), dir.path());
  EXPECT_EQ(requests, 0);
  (*srv)->stop();
  t.join();

  // A stale file while nothing listens: one failed request, one failed probe, and it returns
  // leaving the file as it was (how long that takes is a row of bench/run).
  ASSERT_TRUE(writeInstanceFile(dir.path(), "stale").has_value());
  quitRunning((*srv)->port(), dir.path());
  EXPECT_EQ(readInstanceToken(dir.path()), "stale");
  EXPECT_FALSE(probePort((*srv)->port(), 200ms));

  // A running instance quits and the port is free when quitRunning returns.
  ServedApp* served = nullptr;
  std::atomic<bool> quit = false;
  AppOptions o;
  o.shutdown = [&](int) {
    quit = true;
    served->stopServer();  // the process would end here
  };
  ServedApp s(o);
  served = &s;
  ASSERT_TRUE(writeInstanceFile(dir.path(), testToken).has_value());
  quitRunning(s.port(), dir.path());
  EXPECT_TRUE(quit);
  EXPECT_FALSE(probePort(s.port(), 200ms));
}

}  // namespace
}  // namespace murn
