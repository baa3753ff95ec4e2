#include "util/json_text.h"

#include <gtest/gtest.h>

namespace murn {
namespace {

TEST(JsonText, MapsSortedRecordsInOrderAndIndented) {
  Json m = {{"b", 1}, {"a", {{"d", true}, {"c", nullptr}}}};
  EXPECT_EQ(compactJson(m), R"({"a":{"c":null,"d":true},"b":1})");
  EXPECT_EQ(indentedJson(m),
            "{\n  \"a\": {\n    \"c\": null,\n    \"d\": true\n  },\n  \"b\": 1\n}");
  OJson r;
  r["z"] = 1;
  r["a"] = 2;
  EXPECT_EQ(compactJson(r), R"({"z":1,"a":2})");
}

TEST(JsonText, InvalidUtf8IsReplacedNotFatal) {
  Json v = std::string(
      "a\xff\xfe"
      "b");
  EXPECT_EQ(compactJson(v),
            "\"a\xEF\xBF\xBD\xEF\xBF\xBD"
            "b\"");
}

TEST(JsonText, ParseWholeAndFirstValue) {
  EXPECT_TRUE(parseJson(" {\"a\":1} "));
  EXPECT_FALSE(parseJson("{\"a\":1} tail"));
  EXPECT_FALSE(parseJson("{"));
  auto first = parseFirstJson("{\"a\":1} tail {");
  ASSERT_TRUE(first);
  EXPECT_EQ((*first)["a"], 1);
  EXPECT_FALSE(parseFirstJson(""));
  EXPECT_FALSE(parseFirstJson("{\"a\":"));
  auto dup = parseFirstJson(R"({"a":1,"a":2})");
  ASSERT_TRUE(dup);
  EXPECT_EQ((*dup)["a"], 2);
}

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
