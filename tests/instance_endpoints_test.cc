/*
 * Runs a served app over HTTP and checks two endpoints by the callbacks set in AppOptions, one
 * recording exit codes and the other recording page addresses. The callbacks can run on another
 * thread than the test, so both sides take the same mutex around the recorded values.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <vector>

#include "app/app.h"
#include "support/raw_conn.h"
#include "support/served_app.h"

namespace murn {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::ServedApp;
using test::testToken;

TEST(InstanceEndpoints, QuitAnswersThenShutsDown) {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<int> codes;
  Clock::time_point at;
  AppOptions o;
  o.shutdown = [&](int code) {
    std::lock_guard lock(mu);
    codes.push_back(code);
    at = Clock::now();
    cv.notify_all();
  };
  // Declared after the mutex, the condition variable and the records, so the app is destroyed
  // before the things its callback refers to.
  ServedApp s(o);
  auto reply = s.call("POST", "/api/quit", "{}");
  auto answered = Clock::now();
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->status, 200);
  EXPECT_EQ(reply->body, "{\"ok\":true}\n");
  std::unique_lock lock(mu);
  // The predicate also covers a callback that ran before this wait began; its notification alone
  // would have been missed.
  ASSERT_TRUE(cv.wait_for(lock, 5s, [&] { return !codes.empty(); }));
  EXPECT_EQ(codes, std::vector<int>{0});
  EXPECT_GE(at - answered, 100ms) << "the exit sequence did not wait for the answer";
}

TEST(InstanceEndpoints, ShowOpensTheWindowOnlyWhenNoStreamIsOpen) {
  std::mutex mu;
  std::vector<std::string> opened;
  AppOptions o;
  o.openWindow = [&](const std::string& page) {
    std::lock_guard lock(mu);
    opened.push_back(page);
  };
  ServedApp s(o);
  auto reply = s.call("POST", "/api/show", R"({"import":""})");
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->status, 200);
  EXPECT_EQ(reply->body, "{\"ok\":true}\n");
  {
    std::lock_guard lock(mu);
    EXPECT_EQ(opened,
              std::vector<std::string>{"http://127.0.0.1:" + std::to_string(s.port()) + "/"});
  }

  auto ev = test::EventReader::open(s.port(), std::string("/api/events?t=") + testToken, "");
  // Reading a first event proves that the server is already serving the stream when the next show
  // request arrives.
  ASSERT_TRUE(ev && ev->next(5s));
  reply = s.call("POST", "/api/show", R"({"import":"https://elsewhere.example/x"})");
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->status, 200);
  std::lock_guard lock(mu);
  EXPECT_EQ(opened.size(), 1u) << "a second window was opened over an open page";
}

}  // namespace
}  // namespace murn
