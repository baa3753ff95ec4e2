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
  for (char bad : {'+', '/', '=', '.', ' ', '\x80'}) {
    std::string changed = key;
    changed[20] = bad;
    EXPECT_FALSE(validRealityKey(changed)) << int(bad);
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
