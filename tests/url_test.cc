/*
 * Checks URL and query parsing against fixed inputs. parseUrl splits a text into parts and decodes
 * the user, path and fragment; parseQuery takes query text and yields an ordered list of name and
 * value pairs. Both return either a value or an error, so a test looks at that before it reads the
 * parts.
 */
#include "util/url.h"

#include <gtest/gtest.h>

namespace murn {
namespace {

struct UrlCase {
  const char* name;
  const char* text;
  bool ok;
  const char* scheme = "";
  bool hasUser = false;
  const char* user = "";
  const char* hostname = "";
  const char* port = "";
  const char* path = "";
  const char* rawQuery = "";
  const char* fragment = "";
};

TEST(UrlTest, ParsesTable) {
  // In p%40ss:word the part before the colon becomes p@ss and the rest is dropped. Text with no
  // scheme is no error: it lands in path whole, with scheme left empty.
  const UrlCase cases[] = {
      {"full", "vless://id@host.example:443/p%20x?a=1#Name%20X", true, "vless", true, "id",
       "host.example", "443", "/p x", "a=1", "Name X"},
      {"scheme lowered", "HTTPS://a.b/", true, "https", false, "", "a.b", "", "/"},
      {"user decoded, password dropped", "trojan://p%40ss:word@h:1", true, "trojan", true, "p@ss",
       "h", "1"},
      {"empty user", "vless://@h:1", true, "vless", true, "", "h", "1"},
      {"ipv6 with port", "vless://u@[2001:db8::1]:8443", true, "vless", true, "u", "2001:db8::1",
       "8443"},
      {"ipv6 without port", "vless://u@[::1]", true, "vless", true, "u", "::1", ""},
      {"bare colon is an empty port", "http://h:/x", true, "http", false, "", "h", "", "/x"},
      {"no scheme", "just text", true, "", false, "", "", "", "just text"},
      {"plus stays in path", "http://h/a+b", true, "http", false, "", "h", "", "/a+b"},
      {"fragment of spaces", "vless://u@h:1#%20%20", true, "vless", true, "u", "h", "1", "", "",
       "  "},
      {"cyrillic host", "https://пример.рф/", true, "https", false, "", "пример.рф", "", "/"},
      {"invalid escape in fragment", "vless://u@h:1#%zz", false},
      {"invalid escape in path", "http://h/%4", false},
      {"invalid escape in user", "vless://%g1@h:1", false},
      {"port with letters", "vless://u@h:44a", false},
      {"negative port", "vless://u@h:-1", false},
      {"ipv6 missing bracket", "vless://u@[::1:80", false},
      {"space in host", "http://a b/", false},
      {"control character", "http://h/\x01", false},
      {"missing scheme", "://h", false},
      {"colon in first segment", "1a:b", false},
  };
  for (const UrlCase& c : cases) {
    auto u = parseUrl(c.text);
    // An ASSERT because the lines below read through u, which holds no URL after a failure; the
    // first mismatch therefore ends the table.
    ASSERT_EQ(u.has_value(), c.ok) << c.name << (u ? "" : ": " + u.error().text);
    if (!c.ok) continue;
    EXPECT_EQ(u->scheme, c.scheme) << c.name;
    EXPECT_EQ(u->hasUser, c.hasUser) << c.name;
    EXPECT_EQ(u->user, c.user) << c.name;
    EXPECT_EQ(u->hostname, c.hostname) << c.name;
    EXPECT_EQ(u->port, c.port) << c.name;
    EXPECT_EQ(u->path, c.path) << c.name;
    EXPECT_EQ(u->rawQuery, c.rawQuery) << c.name;
    EXPECT_EQ(u->fragment, c.fragment) << c.name;
  }
}

TEST(UrlTest, HostKeepsPortAsWritten) {
  auto u = parseUrl("http://[::1]:80/");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->host, "[::1]:80");
}

TEST(UrlTest, ErrorNamesTheEscape) {
  auto u = parseUrl("http://h/#%zz");
  ASSERT_FALSE(u);
  EXPECT_NE(u.error().text.find("invalid URL escape \"%zz\""), std::string::npos) << u.error().text;
}

TEST(UrlTest, QueryDecodesAndKeepsOrder) {
  // The second a is kept as its own entry, the empty piece in && yields none, and flag without =
  // gets an empty value.
  auto q = parseQuery("a=1&b=x+y&a=2&path=%2Fws%3Fed%3D2048&&flag&alpn=h2,,http/1.1");
  ASSERT_TRUE(q);
  const QueryList expected = {{"a", "1"},   {"b", "x y"},
                              {"a", "2"},   {"path", "/ws?ed=2048"},
                              {"flag", ""}, {"alpn", "h2,,http/1.1"}};
  EXPECT_EQ(*q, expected);
}

TEST(UrlTest, QueryWithInvalidEscapeFails) {
  // The second text starts with a good pair, a=1, and the third has its bad escape in the name;
  // either way the whole query fails.
  for (const char* raw : {"a=%zz", "a=1&b=%", "%x=1"}) {
    EXPECT_FALSE(parseQuery(raw)) << raw;
  }
}

// A '+' is a space in a query's values only; in a path it stays itself.
TEST(UrlTest, PlusIsASpaceInTheQueryOnly) {
  auto q = parseQuery("k=a+b%21");
  ASSERT_TRUE(q);
  EXPECT_EQ(*q, (QueryList{{"k", "a b!"}}));
  auto u = parseUrl("http://h/a+b%21");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->path, "/a+b!");
}

}  // namespace
}  // namespace murn
