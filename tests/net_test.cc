/*
 * Checks that lookupIPv4 resolves a local name, returns an address literal unchanged, and reports
 * a failed lookup with a message.
 */
#include "os/net.h"

#include <gtest/gtest.h>

namespace murn {
namespace {

TEST(Net, LookupIPv4) {
  auto local = lookupIPv4("localhost");
  ASSERT_TRUE(local) << local.error().text;
  ASSERT_FALSE(local->empty());
  EXPECT_EQ(local->front(), "127.0.0.1");

  auto literal = lookupIPv4("192.0.2.44");
  ASSERT_TRUE(literal) << literal.error().text;
  EXPECT_EQ(*literal, std::vector<std::string>{"192.0.2.44"});

  // The invalid top-level domain is reserved and never resolves.
  auto missing = lookupIPv4("murn-no-such-host.invalid");
  ASSERT_FALSE(missing);
  EXPECT_FALSE(missing.error().text.empty());
}

}  // namespace
}  // namespace murn
