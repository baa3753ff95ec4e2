#include "app/progress.h"

#include <gtest/gtest.h>

namespace murn {
namespace {

// The latency belongs to one launch at a time: a probe of an earlier launch never writes it, and
// a newer launch (or the Stop of a disconnect) starts it again at 0.
TEST(ProgressPing, BelongsToOneLaunch) {
  Progress p;
  EXPECT_EQ(p.view().ping, 0);
  p.pingFor(3);
  EXPECT_FALSE(p.setPing(2, 40)) << "an earlier launch's probe";
  EXPECT_EQ(p.view().ping, 0);
  EXPECT_TRUE(p.setPing(3, 40));
  EXPECT_EQ(p.view().ping, 40);
  p.pingFor(3);
  EXPECT_EQ(p.view().ping, 40) << "the same launch again keeps its latency";
  p.pingFor(2);
  EXPECT_EQ(p.view().ping, 40) << "an older launch changes nothing";
  p.pingFor(4);
  EXPECT_EQ(p.view().ping, 0);
  EXPECT_FALSE(p.setPing(3, -1));
  EXPECT_EQ(p.view().ping, 0);
  EXPECT_TRUE(p.setPing(4, -1));
  EXPECT_EQ(p.view().ping, -1);
}

}  // namespace
}  // namespace murn
