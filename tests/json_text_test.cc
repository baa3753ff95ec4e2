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

}  // namespace
}  // namespace murn
