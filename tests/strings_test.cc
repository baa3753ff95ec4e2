#include "util/strings.h"

#include <gtest/gtest.h>

namespace murn {
namespace {

// Letters can share bytes with white space: é ends in 0xA9, as does U+2029, so trimming has to
// match whole sequences and keep a lone 0xA0.
TEST(StringsTest, TrimSpace) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"  a b \t\r\n", "a b"},
      {"\xC2\xA0x\xE3\x80\x80", "x"},
      {"\xE2\x80\x82", ""},
      {"", ""},
      {"\xFF \xFE", "\xFF \xFE"},
      {"\xA0x", "\xA0x"},
      {"x\xC2", "x\xC2"},
      // Every byte white space starts or ends with, at either end, beside ones it never does.
      {"\xF0\x9F\x87\xA9 x", "\xF0\x9F\x87\xA9 x"},
      {"x\xC2\x85", "x"},
      {"\xE1\x9A\x80x\xE2\x80\x8A", "x"},
      {"\xE2\x80\xA8x\xE2\x81\x9F", "x"},
      {"\xC3\xA9x\xC3\xA9", "\xC3\xA9x\xC3\xA9"},
      {"x\xE2\x80\xAF", "x"},
      {"\x0bx\x0c", "x"},
      {"\x7fx\x7f", "\x7fx\x7f"},
  };
  for (const auto& c : cases) EXPECT_EQ(trimSpace(c.in), c.out) << c.in;
}

TEST(StringsTest, ToLowerAsciiOnly) {
  EXPECT_EQ(toLowerAscii("TLS Ж"), "tls Ж");
}

TEST(StringsTest, EqualsNoCase) {
  EXPECT_TRUE(equalsNoCase("Content-Length", "content-LENGTH"));
  EXPECT_TRUE(equalsNoCase("", ""));
  EXPECT_FALSE(equalsNoCase("Host", "Hosts"));
  EXPECT_FALSE(equalsNoCase("Ж", "ж")) << "only ASCII letters fold";
  // [ and { differ by 0x20, just as A and a do, so folding by that bit alone would make them
  // equal.
  EXPECT_FALSE(equalsNoCase("a[", "A{")) << "no folding of punctuation";
}

TEST(StringsTest, HexLower) {
  // The length is given because the zero first byte would otherwise end the string.
  EXPECT_EQ(hexLower(std::string("\x00\x0f\xa5\xff", 4)), "000fa5ff");
  EXPECT_EQ(hexLower(""), "");
}

TEST(StringsTest, SplitNonEmpty) {
  using V = std::vector<std::string_view>;
  struct Case {
    const char* in;
    V out;
  } cases[] = {
      {"/usr/bin:/bin", {"/usr/bin", "/bin"}},
      {"::/a::/b:", {"/a", "/b"}},
      {"", {}},
      {":", {}},
      {"/only", {"/only"}},
  };
  for (const auto& c : cases) EXPECT_EQ(splitNonEmpty(c.in, ':'), c.out) << c.in;
}

// Text from a provider shown on the page: controls out, line breaks kept, and a cut that never
// splits a character.
TEST(StringsTest, PlainText) {
  struct Case {
    std::string in;
    size_t max;
    std::string out;
  } cases[] = {
      {"  Привет\r\nмир\t!\x07\x7f  ", 100, "Привет\nмир\t!"},
      {"Привет", 3, "П"},  // two bytes a letter: the third byte would split the second
      {"Привет", 4, "Пр"},
      {"abc", 0, ""},
      {"\x01\x02", 10, ""},
      {std::string("a\0b", 3), 10, "ab"},
  };
  for (const Case& c : cases) EXPECT_EQ(plainText(c.in, c.max), c.out) << c.in;
}

}  // namespace
}  // namespace murn
