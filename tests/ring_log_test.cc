/*
 * Checks that the log keeps its newest lines and strips line ends but not blanks.
 */
#include "core/ring_log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace murn {
namespace {

TEST(RingLog, KeepsTheNewest300) {
  RingLog log;
  for (int i = 1; i <= 301; ++i) log.add("line " + std::to_string(i));
  std::vector<std::string> t = log.tail(60);
  ASSERT_EQ(t.size(), 60u);
  // The last 60 of 301 lines begin at 301 - 60 + 1 = 242.
  EXPECT_EQ(t.front(), "line 242");
  EXPECT_EQ(t.back(), "line 301");
  EXPECT_EQ(log.tail(1000).size(), 300u);
  EXPECT_EQ(log.tail(1000).front(), "line 2");
}

TEST(RingLog, CutsLineEndsOnly) {
  RingLog log;
  log.add("\r\n\n\r");
  EXPECT_TRUE(log.tail(8).empty());
  log.add("kept  \r\n");
  EXPECT_EQ(log.tail(8), std::vector<std::string>{"kept  "});
}

}  // namespace
}  // namespace murn
