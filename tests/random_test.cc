#include "os/random.h"

#include <gtest/gtest.h>

#include <array>
#include <set>
#include <vector>

namespace murn {
namespace {

TEST(Random, FillsBuffersOfAnySizeDifferentlyEachTime) {
  std::set<std::array<unsigned char, 16>> seen;
  for (int i = 0; i < 100; ++i) {
    std::array<unsigned char, 16> b{};
    randomBytes(b.data(), b.size());
    seen.insert(b);
  }
  EXPECT_EQ(seen.size(), 100u);
  // A large request is filled to its end: every byte value turns up in the last 64 KiB.
  std::vector<unsigned char> big(3 << 20);
  randomBytes(big.data(), big.size());
  std::set<unsigned char> values(big.end() - 65536, big.end());
  EXPECT_EQ(values.size(), 256u);
  randomBytes(nullptr, 0);
}

}  // namespace
}  // namespace murn
