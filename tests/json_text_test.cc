/*
 * Checks how JSON is written and read: key order, indentation, damaged UTF-8, whole texts against
 * a first value with a tail, the nesting limit, and the narrowing of numbers to 64 bits. The
 * readers come in pairs, one wanting the whole text and one stopping after the first value, and
 * the nesting cases send the same text through both.
 */
#include "util/json_text.h"

#include <gtest/gtest.h>

#include "support/deep_json.h"

namespace murn {
namespace {

TEST(JsonText, MapsSortedRecordsInOrderAndIndented) {
  Json m = {{"b", 1}, {"a", {{"d", true}, {"c", nullptr}}}};
  EXPECT_EQ(compactJson(m), R"({"a":{"c":null,"d":true},"b":1})");
  EXPECT_EQ(indentedJson(m),
            "{\n  \"a\": {\n    \"c\": null,\n    \"d\": true\n  },\n  \"b\": 1\n}");
  // Unlike Json above, which sorts its keys, OJson keeps the order of insertion, so z stays before
  // a.
  OJson r;
  r["z"] = 1;
  r["a"] = 2;
  EXPECT_EQ(compactJson(r), R"({"z":1,"a":2})");
}

TEST(JsonText, InvalidUtf8IsReplacedNotFatal) {
  // The literal is split because b is a hex digit and would otherwise be read as part of the
  // escape before it.
  Json v = std::string(
      "a\xff\xfe"
      "b");
  // Each bad byte gets its own three-byte replacement character: two bad bytes in, two
  // replacements out.
  EXPECT_EQ(compactJson(v),
            "\"a\xEF\xBF\xBD\xEF\xBF\xBD"
            "b\"");
}

TEST(JsonText, ParseWholeAndFirstValue) {
  EXPECT_TRUE(parseJson(" {\"a\":1} "));
  EXPECT_FALSE(parseJson("{\"a\":1} tail"));
  EXPECT_FALSE(parseJson("{"));
  // The tail is not even valid JSON, yet it does not matter once the first value is complete.
  auto first = parseFirstJson("{\"a\":1} tail {");
  ASSERT_TRUE(first);
  EXPECT_EQ((*first)["a"], 1);
  EXPECT_FALSE(parseFirstJson(""));
  EXPECT_FALSE(parseFirstJson("{\"a\":"));
  auto dup = parseFirstJson(R"({"a":1,"a":2})");
  ASSERT_TRUE(dup);
  // With a repeated key the later value wins.
  EXPECT_EQ((*dup)["a"], 2);
}

// Values nested up to maxJsonDepth are read; one level more is refused as too deep, with no
// recursion anywhere on the way (500,000 levels would run any thread's stack out).
TEST(JsonText, NestingDeeperThanTheLimitIsRefused) {
  // Brackets within a string are text and must not count as nesting.
  const std::string bracketsInText = "[\"" + std::string(1000, '[') + "\"]";
  std::string siblings = "[";  // depth counts down again at every end
  // Each sibling adds two levels and closes them again, so the depth never passes 3 however many
  // follow.
  for (int i = 0; i < 1000; ++i) siblings += i ? ",[[]]" : "[[]]";
  siblings += ']';
  struct Case {
    const char* name;
    std::string text;
    std::optional<JsonRefusal> refusal;  // nullopt: read
  } cases[] = {
      {"arrays at the limit", test::deepArrays(maxJsonDepth), std::nullopt},
      {"objects at the limit", test::deepObjects(maxJsonDepth), std::nullopt},
      {"arrays one deeper", test::deepArrays(maxJsonDepth + 1), JsonRefusal::tooDeep},
      {"objects one deeper", test::deepObjects(maxJsonDepth + 1), JsonRefusal::tooDeep},
      {"arrays 500,000 deep", test::deepArrays(500000), JsonRefusal::tooDeep},
      {"objects 100,000 deep", test::deepObjects(100000), JsonRefusal::tooDeep},
      {"too deep and unfinished", std::string(500000, '['), JsonRefusal::tooDeep},
      {"brackets inside a text", bracketsInText, std::nullopt},
      {"many values side by side", siblings, std::nullopt},
      {"not JSON", "[}", JsonRefusal::invalid},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    JsonRead whole = readJson(c.text);
    // The added tail must not change the outcome: a good value is still read, and a refused one is
    // refused for the same reason.
    JsonRead first = readFirstJson(c.text + " tail");
    EXPECT_EQ(parseJson(c.text).has_value(), !c.refusal);
    EXPECT_EQ(parseFirstJson(c.text).has_value(), !c.refusal);
    if (c.refusal) {
      ASSERT_FALSE(whole);
      EXPECT_EQ(whole.error(), *c.refusal);
      ASSERT_FALSE(first);
      EXPECT_EQ(first.error(), *c.refusal);
    } else {
      ASSERT_TRUE(whole);
      ASSERT_TRUE(first);
      EXPECT_EQ(*whole, *first);
      // The case texts hold no spaces, so writing the value back must give the same bytes.
      EXPECT_EQ(compactJson(*whole), c.text);
    }
  }
}

// Fractions are cut towards zero (-2.9 gives -2), numbers outside the range stop at its nearest
// end (2^64 - 1 gives INT64_MAX), and anything that is not a number gives no value, even a string
// of digits.
TEST(JsonText, TruncatedInt64) {
  struct Case {
    const char* json;
    std::optional<int64_t> value;
  } cases[] = {
      {"7", 7},
      {"-7", -7},
      {"2.9", 2},
      {"-2.9", -2},
      {"1e300", INT64_MAX},
      {"-1e300", INT64_MIN},
      {"18446744073709551615", INT64_MAX},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"\"3\"", std::nullopt},
      {"true", std::nullopt},
      {"null", std::nullopt},
  };
  for (const Case& c : cases) {
    std::optional<OJson> j = parseJson(c.json);
    ASSERT_TRUE(j) << c.json;
    EXPECT_EQ(truncatedInt64(*j), c.value) << c.json;
  }
}

}  // namespace
}  // namespace murn
