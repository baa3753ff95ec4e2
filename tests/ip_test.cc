/*
 * Checks the address parsers against tables of accepted and refused texts. Each literal goes
 * through the IPv4, IPv6 and combined checks, so the three must agree on it; each network text is
 * parsed once and its network and mask are compared as 32-bit numbers.
 */
#include "util/ip.h"

#include <gtest/gtest.h>

namespace murn {
namespace {

TEST(Ip, Literals) {
  struct Case {
    const char* text;
    bool v4;
    bool v6;
  } cases[] = {
      {"1.2.3.4", true, false},
      {"255.255.255.255", true, false},
      {"0.0.0.0", true, false},
      {"256.1.1.1", false, false},
      {"01.2.3.4", false, false},
      {"1.2.3", false, false},
      {"1.2.3.4.5", false, false},
      {"1.2.3.4 ", false, false},
      {"", false, false},
      {"example.com", false, false},
      {"1.2.3.com", false, false},
      {"::", false, true},
      {"::1", false, true},
      {"2001:db8::1", false, true},
      {"2001:0db8:0000:0000:0000:ff00:0042:8329", false, true},
      {"1:2:3:4:5:6:7::", false, true},
      {"::ffff:192.0.2.1", false, true},
      {"1:2:3:4:5:6:7:8:9", false, false},
      {"1:2:3:4:5:6:7", false, false},
      {"1::2::3", false, false},
      {"12345::1", false, false},
      {"2001:db8::1:", false, false},
      {"[::1]", false, false},
      {"fe80::1%eth0", false, false},
      {"g::1", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parseIPv4(c.text).has_value(), c.v4) << c.text;
    EXPECT_EQ(isIPv6Literal(c.text), c.v6) << c.text;
    // The combined check has no column of its own: it must be true exactly when one of the two
    // families accepts the text.
    EXPECT_EQ(isIPLiteral(c.text), c.v4 || c.v6) << c.text;
  }
  // The first octet lands in the highest byte: 1, 2, 3, 4 gives 1*2^24 + 2*2^16 + 3*2^8 + 4 =
  // 16909060.
  EXPECT_EQ(parseIPv4("1.2.3.4"), 0x01020304u);
}

TEST(Ip, Networks) {
  struct Case {
    const char* text;
    bool valid;
    uint32_t network;
    uint32_t mask;
  } cases[] = {
      {"10.1.2.3/8", true, 0x0A000000u, 0xFF000000u},
      {"172.19.0.1/30", true, 0xAC130000u, 0xFFFFFFFCu},
      {"0.0.0.0/0", true, 0, 0},
      {"1.2.3.4/32", true, 0x01020304u, 0xFFFFFFFFu},
      {"1.2.3.4/33", false, 0, 0},
      {"1.2.3.4/008", false, 0, 0},
      {"1.2.3.4/", false, 0, 0},
      {"1.2.3.4", false, 0, 0},
      {"1.2.3.4/8x", false, 0, 0},
      {"010.0.0.0/8", false, 0, 0},
      {"fe80::1/64", false, 0, 0},
  };
  for (const Case& c : cases) {
    std::optional<IPv4Net> n = parseIPv4Net(c.text);
    ASSERT_EQ(n.has_value(), c.valid) << c.text;
    // A refused row has passed the assertion above with no value, so there is nothing to
    // dereference.
    if (!n) continue;
    // The host bits are cleared: 0x0A010203 with an 8-bit prefix gives 0x0A000000.
    EXPECT_EQ(n->network(), c.network) << c.text;
    EXPECT_EQ(n->mask, c.mask) << c.text;
  }
  std::optional<IPv4Net> net = parseIPv4Net("10.0.0.0/8");
  // The last address of the network is inside; the very next number is outside.
  EXPECT_TRUE(net->contains(0x0AFFFFFFu));
  EXPECT_FALSE(net->contains(0x0B000000u));
}

}  // namespace
}  // namespace murn
