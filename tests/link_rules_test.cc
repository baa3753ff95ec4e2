/*
 * Checks which links are accepted as subscriptions and which as imports. A subscription link needs
 * an http or https scheme, a host and a bounded length, while an import link is also measured
 * against the site's own address.
 */
#include "sub/link_rules.h"

#include <gtest/gtest.h>

#include <string>

namespace murn {
namespace {

TEST(LinkRules, SubscriptionLink) {
  // The prefix is 18 characters long, so 1981 more make 1999, the longest accepted length tried;
  // the row that adds one more reaches 2000 and is refused.
  std::string longLink = "https://a.example/" + std::string(2000 - 18 - 1, 'x');
  ASSERT_EQ(longLink.size(), 1999u);
  struct Row {
    std::string link;
    bool ok;
  } rows[] = {
      {"https://a.example/sub/1", true},
      {"http://a.example/sub", true},
      {"HTTPS://A.example", true},
      {"  https://a.example/x \n", true},
      {"https://user@a.example:8443/x?y=1", true},
      {longLink, true},
      {longLink + "y", false},
      {"ftp://a.example/x", false},
      {"https://", false},
      {"https:///path", false},
      {"a.example/sub", false},
      {"", false},
      {"https://a.example/%zz", false},
  };
  for (const Row& r : rows) EXPECT_EQ(validSubURL(r.link), r.ok) << r.link;
}

// The host must be the site's or end in a dot and the site's name, in either letter case. Merely
// ending in the same letters is not enough, nor is an escaped separator before the name.
TEST(LinkRules, ImportLink) {
  const std::string site = "https://murn.example";
  struct Row {
    std::string link;
    bool ok;
  } rows[] = {
      {"https://murn.example/sub/abc", true},
      {"https://MURN.example/sub", true},
      {"https://api.murn.example/sub", true},
      {"https://a.b.murn.example:8443/sub", true},
      {"http://murn.example/sub", false},
      {"https://evilmurn.example/sub", false},
      {"https://murn.example.evil/sub", false},
      {"https://other.example/?u=murn.example", false},
      {"https://.murn.example/", false},
      {"murn.example/sub", false},
      {"https://evil.example%2F.murn.example/", false},
      {"https://evil.example%2f.murn.example/s", false},
      {"https://evil.example%5C.murn.example/", false},
      {"https://evil%00.murn.example/", false},
      {"https://evil.example%40.murn.example/", false},
      {"https://[::1].murn.example/", false},
      {"https://under_score.murn.example/sub", true},
  };
  for (const Row& r : rows) EXPECT_EQ(validImportURL(r.link, site), r.ok) << r.link;
  // The ports differ (1 and 8080), so the port plays no part in the match; plain http passes here
  // with an http site.
  EXPECT_TRUE(validImportURL("http://x.local.test:1/s", "http://local.test:8080"));
  EXPECT_FALSE(validImportURL("https://murn.example/s", "not a url at all"));
}

}  // namespace
}  // namespace murn
