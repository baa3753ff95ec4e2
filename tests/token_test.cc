/*
 * Draws 50 tokens, checks each for 32 lowercase hex characters and puts them in a set, where a
 * repeat would leave fewer.
 */
#include "core/token.h"

#include <gtest/gtest.h>

#include <set>

namespace murn {
namespace {

TEST(Token, ThirtyTwoLowercaseHexCharactersFreshEachTime) {
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    std::string t = randToken();
    ASSERT_EQ(t.size(), 32u) << t;
    EXPECT_EQ(t.find_first_not_of("0123456789abcdef"), std::string::npos) << t;
    seen.insert(t);
  }
  EXPECT_EQ(seen.size(), 50u);
}

}  // namespace
}  // namespace murn
