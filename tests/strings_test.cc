#include "util/strings.h"

#include <gtest/gtest.h>

namespace murn {
namespace {

TEST(StringsTest, TrimSpace) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"  a b \t\r\n", "a b"},    {"\xC2\xA0x\xE3\x80\x80", "x"},
      {"\xE2\x80\x82", ""},       {"", ""},
      {"\xFF \xFE", "\xFF \xFE"}, {"\xA0x", "\xA0x"},
      {"x\xC2", "x\xC2"},
  };
  for (const auto& c : cases) EXPECT_EQ(trimSpace(c.in), c.out) << c.in;
}

TEST(StringsTest, ToLowerAsciiOnly) {
  EXPECT_EQ(toLowerAscii("TLS Ж"), "tls Ж");
}

}  // namespace
}  // namespace murn
