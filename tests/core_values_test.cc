#include "sub/core_values.h"

#include <gtest/gtest.h>

#include <string>

namespace murn {
namespace {

// Exactly the fingerprints the core knows, compared exactly: case, length and spaces all count.
TEST(CoreValues, FingerprintsAreKnownExactly) {
  for (const char* fp : {"chrome", "firefox", "edge", "safari", "360", "qq", "ios", "android",
                         "random", "randomized"}) {
    EXPECT_TRUE(coreKnowsFingerprint(fp)) << fp;
  }
  for (const char* fp : {"", "Chrome", "chrom", "chromee", "360 ", "q", "iOS", "randomize",
                         "randomizedd", "firefoxx", "safari\n", "golang"}) {
    EXPECT_FALSE(coreKnowsFingerprint(fp)) << fp;
  }
}

// A REALITY key is 43 characters of URL-safe base64; a short id is even-length hexadecimal of at
// most 16 digits.
TEST(CoreValues, RealityKeysAndShortIds) {
  const std::string key = "SbVKOEMjK0sIlbwg4akyBg5mL5KZwwB-ed4eEE7YnRc";
  EXPECT_TRUE(validRealityKey(key));
  EXPECT_FALSE(validRealityKey(key.substr(1)));
  EXPECT_FALSE(validRealityKey(key + "A"));
  // Every byte value in every place of the key.
  auto base64Url = [](unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_';
  };
  for (size_t at = 0; at < key.size(); ++at) {
    for (int byte = 0; byte < 256; ++byte) {
      std::string changed = key;
      changed[at] = static_cast<char>(byte);
      EXPECT_EQ(validRealityKey(changed), base64Url(static_cast<unsigned char>(byte)))
          << "byte " << byte << " at " << at;
    }
  }
  for (const char* sid : {"", "ab", "6ba85179", "0123456789abcdef", "ABCDEF"}) {
    EXPECT_TRUE(validShortId(sid)) << sid;
  }
  for (const char* sid : {"a", "abc", "0123456789abcdef01", "zz", "a-"}) {
    EXPECT_FALSE(validShortId(sid)) << sid;
  }
}

}  // namespace
}  // namespace murn
