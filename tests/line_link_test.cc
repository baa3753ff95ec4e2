#include "core/line_link.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>

namespace murn {
namespace {

using namespace std::chrono_literals;

// A reader whose link is closed and dropped at once still learns of the end, exactly once, by the
// time the link's destructor has returned.
TEST(LineLink, TheEndOfReadingIsReportedOnceWhenTheLinkGoesRightAfterClose) {
  for (int round = 0; round < 200; ++round) {
    Result<LineListener> listener = LineListener::open();
    ASSERT_TRUE(listener) << listener.error().text;
    auto peer = std::async(std::launch::async, [address = listener->address()] {
      Result<std::shared_ptr<LineLink>> link = LineLink::connect(address, 5s);
      if (link) (*link)->writeLine("proof", 5s);
      return link;
    });
    Result<std::shared_ptr<LineLink>> link = listener->acceptOne(5s, "proof", 5s);
    ASSERT_TRUE(link) << link.error().text;
    Result<std::shared_ptr<LineLink>> other = peer.get();
    ASSERT_TRUE(other) << other.error().text;

    auto ends = std::make_shared<std::atomic<int>>(0);
    (*link)->readLines([](std::string) { return true; }, [ends] { ++*ends; });
    (*link)->close();
    link = fail("dropped");  // the last reference
    EXPECT_EQ(*ends, 1) << "round " << round;
  }
}

// A line that arrives before the close is still handed over; reading stopped by the callback
// reports no end.
TEST(LineLink, ReadingStoppedByItsCallbackReportsNoEnd) {
  Result<LineListener> listener = LineListener::open();
  ASSERT_TRUE(listener);
  auto peer = std::async(std::launch::async, [address = listener->address()] {
    Result<std::shared_ptr<LineLink>> link = LineLink::connect(address, 5s);
    if (link) (*link)->writeLine("proof", 5s);
    return link;
  });
  Result<std::shared_ptr<LineLink>> link = listener->acceptOne(5s, "proof", 5s);
  ASSERT_TRUE(link);
  Result<std::shared_ptr<LineLink>> other = peer.get();
  ASSERT_TRUE(other);

  std::promise<std::string> got;
  auto ends = std::make_shared<std::atomic<int>>(0);
  (*link)->readLines(
      [&got](std::string line) {
        got.set_value(line);
        return false;
      },
      [ends] { ++*ends; });
  (*other)->writeLine("EXIT код 0", 2s);
  auto line = got.get_future();
  ASSERT_EQ(line.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(line.get(), "EXIT код 0");
  link = fail("dropped");
  EXPECT_EQ(*ends, 0);
}

}  // namespace
}  // namespace murn
