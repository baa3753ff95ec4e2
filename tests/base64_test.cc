/*
 * Checks decodeB64 against texts made by the test encoder and against malformed ones. Good input
 * must return the original bytes in either alphabet, padded or not; bad input must return an
 * error, not partial data.
 */
#include "sub/base64.h"

#include <gtest/gtest.h>

#include "support/base64_encode.h"

namespace murn {
namespace {

// The text with a space, a CRLF and a trailing line break spread through it.
std::string spread(const std::string& s) {
  // For example, "abcdefghij" becomes " abcd efgh\r\nij\n". The text needs at least eight
  // characters, since append throws when its start lies past the end.
  std::string out(" ");
  out.append(s, 0, 4).append(" ").append(s, 4, 4).append("\r\n").append(s, 8).append("\n");
  return out;
}

TEST(Base64Test, DecodesEachAlphabet) {
  // The first three bytes encode as "+//+" in the standard alphabet and "-__-" in the url-safe
  // one, so the two really differ.
  const std::string bytes = "\xfb\xff\xfe subscription?>";
  struct Case {
    const char* name;
    std::string text;
  } cases[] = {
      {"standard padded", test::encodeB64(bytes, false, true)},
      {"standard unpadded", test::encodeB64(bytes, false, false)},
      {"url-safe padded", test::encodeB64(bytes, true, true)},
      {"url-safe unpadded", test::encodeB64(bytes, true, false)},
      {"line breaks and spaces inside", spread(test::encodeB64(bytes))},
  };
  for (const Case& c : cases) {
    auto d = decodeB64(c.text);
    ASSERT_TRUE(d) << c.name << ": " << c.text;
    EXPECT_EQ(*d, bytes) << c.name;
  }
}

TEST(Base64Test, RefusesTable) {
  struct Case {
    const char* name;
    const char* text;
  } cases[] = {
      {"foreign character", "ab*d"},    {"tab inside", "QUJD\tREVG"},
      {"lone last character", "QUJDR"}, {"padding in the middle", "QQ==QUJD"},
      {"too much padding", "Q==="},     {"mixed alphabets", "a+b_"},
      {"scheme text", "vless://x"},
  };
  for (const Case& c : cases) {
    auto d = decodeB64(c.text);
    ASSERT_FALSE(d) << c.name;
    EXPECT_EQ(d.error().text, "не base64") << c.name;
  }
}

TEST(Base64Test, LeftoverBitsNeedNotBeZero) {
  // "QR==" carries bits past the one byte it encodes.
  EXPECT_EQ(decodeB64("QR==").value(), "A");
  // Q is 16 and R is 17, or 010000 010001 in bits: the first eight make 0x41, "A", and the
  // leftover 0001 is dropped.
  EXPECT_EQ(decodeB64("QR").value(), "A");
}

TEST(Base64Test, ArbitraryBytesNeverCrashAndComeBackWhole) {
  std::string s;
  for (int i = 0; i < 4096; ++i) {
    // 131 is odd, so any 256 steps in a row produce each byte value once: 7, 138, 13 and so on.
    s.push_back(static_cast<char>((i * 131 + 7) & 0xFF));
    (void)decodeB64(s);
    (void)decodeB64(std::string_view(s).substr(i / 2));
    // Any bytes come back unchanged through each of the four written forms.
    for (bool urlSafe : {false, true}) {
      for (bool padded : {false, true}) {
        Result<std::string> back = decodeB64(test::encodeB64(s, urlSafe, padded));
        ASSERT_TRUE(back) << i << " urlSafe " << urlSafe << " padded " << padded;
        ASSERT_EQ(*back, s) << i << " urlSafe " << urlSafe << " padded " << padded;
      }
    }
  }
}

}  // namespace
}  // namespace murn
