/*
 * Feeds fixed texts to the subscription parsers and compares the resulting SubInfo, without any
 * network. Most tests hand a whole body to parseSubscriptionBody and look at the servers, the
 * skipped count and its reasons, and the notices; one also runs forEachServer over the same bodies
 * to hold both readers to one result. The last two tests cover header values: decodeTitle returns
 * a title, and parseUserInfo writes traffic figures into a SubInfo passed to it. Tables of cases
 * carry a name that is printed on failure, so a new case needs only a new row.
 */
#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "sub/subscription.h"
#include "support/base64_encode.h"
#include "util/json_text.h"

namespace murn {
namespace {

// CRLF line ends are part of the data: they also go into the base64 forms, so the decoded text
// must be split and trimmed like the plain one. The pbk ends in "_-", which must come through
// unchanged.
const std::string threeLinks =
    "vless://id-1@a.example:443?security=tls&type=ws&path=%2Fws#One\r\n"
    "trojan://secret@b.example:8443#Two\r\n"
    "vless://id-3@c.example:443?security=reality&pbk=KEYWm1tAy5Bq2Cr6Ds3Et7Fu4Gv8Hw9Ix0Jy1Kz2L_-"
    "&sid=01#Three\r\n";

// Ends each piece with a line feed, the last one too; substr stops at the end of the text, so 200
// characters become lines of 76, 76 and 48. An empty text stays empty.
std::string wrap76(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); i += 76) out += s.substr(i, 76) + "\n";
  return out;
}

TEST(SubscriptionBodyTest, PlainAndEncodedBodiesGiveTheSameServers) {
  struct Case {
    const char* name;
    std::string body;
  } cases[] = {
      {"plain with CRLF", threeLinks},
      {"base64 wrapped at 76", wrap76(test::encodeB64(threeLinks))},
      {"url-safe unpadded", test::encodeB64(threeLinks, true, false)},
  };
  for (const auto& c : cases) {
    SubInfo info = parseSubscriptionBody(c.body);
    // Stops the test here on a wrong count, because the lines below index up to Servers[2].
    ASSERT_EQ(info.Servers.size(), 3u) << c.name;
    EXPECT_EQ(info.Skipped, 0) << c.name;
    EXPECT_EQ(info.Servers[0].Name, "One") << c.name;
    EXPECT_EQ(info.Servers[1].Name, "Two") << c.name;
    EXPECT_EQ(info.Servers[2].PBK, "KEYWm1tAy5Bq2Cr6Ds3Et7Fu4Gv8Hw9Ix0Jy1Kz2L_-") << c.name;
    // A body alone carries no title and no fetch time, so both fields keep their empty values.
    EXPECT_EQ(info.Title, "") << c.name;
    EXPECT_EQ(info.Fetched, 0) << c.name;
  }
}

TEST(SubscriptionBodyTest, CountsUnsupportedLines) {
  // The line of two blanks is not counted, so only the vmess line adds to Skipped.
  SubInfo one = parseSubscriptionBody("vless://u@h:1\n  \nvmess://abc\n");
  EXPECT_EQ(one.Servers.size(), 1u);
  EXPECT_EQ(one.Skipped, 1);

  // Decodes to four lines, one of them blank, which leaves three skipped.
  SubInfo none = parseSubscriptionBody(test::encodeB64("hello\nworld\n\nagain"));
  EXPECT_TRUE(none.Servers.empty());
  EXPECT_EQ(none.Skipped, 3);

  // "<" and ">" are outside the base64 alphabets; the text ends up as one unusable line.
  SubInfo notB64 = parseSubscriptionBody("<html>not found</html>");
  EXPECT_EQ(notB64.Skipped, 1);
}

// Links carrying a value the core refuses at start are skipped like lines that do not parse, so
// that they cannot stop the core for the servers that remain.
TEST(SubscriptionBodyTest, LinksTheCoreWouldRefuseAreSkippedAndTheRestKept) {
  // The last vless link is accepted with this same key, so the refusal of the fourth link comes
  // from its long sid and not from its pbk.
  const std::string key = "jNXHt1yRo0vDuchQlIP6Z0ZvjT3KtzVI-T4E7RoLJS0";
  SubInfo info = parseSubscriptionBody(
      "vless://id-1@a.example:443?security=tls&fp=unsafe#fingerprint\n"
      "trojan://pw@b.example:443?fp=hellochrome_120#fingerprint2\n"
      "vless://id-3@c.example:443?security=reality&pbk=PUBKEY#key\n"
      "vless://id-4@d.example:443?security=reality&pbk=" +
      key +
      "&sid=0123456789abcdef01#sid\n"
      "vless://id-5@e.example:443?flow=rprx-xtls-splice&security=tls#flow\n"
      "vless://id-6@f.example:443?security=xtls#xtls\n"
      "vless://id-7@g.example:443?security=reality&pbk=" +
      key + "&sid=ab&fp=ios" +
      "&flow=xtls-rprx-vision#Good\n"
      "trojan://pw@h.example:443?fp=firefox#Good2\n");
  ASSERT_EQ(info.Servers.size(), 2u);
  EXPECT_EQ(info.Servers[0].Name, "Good");
  EXPECT_EQ(info.Servers[1].Name, "Good2");
  EXPECT_EQ(info.Skipped, 6);
  // A bad pbk and a bad sid share one reason. The counts 2 + 2 + 1 + 1 make up the six skipped
  // links, and equal counts stand in the order of their first link.
  EXPECT_EQ(info.SkippedBy,
            (std::vector<SkipCount>{
                {"отпечаток TLS", 2}, {"ключ reality", 2}, {"flow", 1}, {"защита xtls", 1}}));
}

// The page says what the left-out lines were and shows the provider's notices: counts by reason,
// largest first and the first seen first on a tie, a bounded number of reasons and notices, each
// notice once and as plain text.
TEST(SubscriptionBodyTest, LeftOutLinesAreCountedByReasonAndNoticesKept) {
  std::string body =
      "vmess://a\nvless://u@h:1?type=xhttp\nss://b\nvless://u@h:1?type=xhttp\n"
      "vless://u@0.0.0.0:1#Notice%20one\nvless://u@0.0.0.0:1#Notice%20one\n"
      "vless://u@0.0.0.0:1#%20\nvless://u@0.0.0.0:1#Bell%07here\nvless://u@h:2#Server\n";
  SubInfo info = parseSubscriptionBody(body);
  ASSERT_EQ(info.Servers.size(), 1u);
  EXPECT_EQ(info.Skipped, 4);
  EXPECT_EQ(info.SkippedBy, (std::vector<SkipCount>{{"xhttp", 2}, {"vmess", 1}, {"ss", 1}}));
  // Of the four candidates the repeated one is kept once, the name that is only a blank gives
  // nothing, and the control byte %07 is dropped from the text around it.
  EXPECT_EQ(info.Notices, (std::vector<std::string>{"Notice one", "Bellhere"}));

  // Many kinds of refusal: the rarest share one line at the end, and the counts still add up.
  std::string many;
  // Thirty schemes with one line each, plus two vmess lines below, give 32 skipped lines; the
  // forty notice links between them must not change that number.
  for (int k = 0; k < 30; ++k) many += "proto" + std::to_string(k) + "://x@h:1\n";
  for (int k = 0; k < 40; ++k) many += "vless://u@0.0.0.0:1#N" + std::to_string(k) + "\n";
  many += "vmess://x\nvmess://y\n";
  SubInfo lots = parseSubscriptionBody(many);
  EXPECT_EQ(lots.Skipped, 32);
  ASSERT_EQ(lots.SkippedBy.size(), maxSkipReasons);
  EXPECT_EQ(lots.SkippedBy.front().Reason, "другое");
  int64_t total = 0;
  for (const SkipCount& c : lots.SkippedBy) total += c.Count;
  EXPECT_EQ(total, lots.Skipped);
  EXPECT_EQ(lots.Notices.size(), maxNotices);
  // One-byte letters let the cut fill the limit exactly; a cut between longer characters could end
  // below it.
  SubInfo longNotice = parseSubscriptionBody("vless://u@0.0.0.0:1#" + std::string(400, 'a'));
  ASSERT_EQ(longNotice.Notices.size(), 1u);
  EXPECT_EQ(longNotice.Notices[0].size(), maxNoticeBytes);
}

// The whole list and the servers one at a time come from the same lines: each line is what lies
// between line feeds, trimmed, and blank lines are no links.
TEST(SubscriptionBodyTest, TheListAndTheServersOneAtATimeReadTheSameLines) {
  // The bytes C2 A0 and E3 80 80 are the no-break and the ideographic space in UTF-8, so trimming
  // has to know more than ASCII blanks. A lone CR does not end a line: the two links around it
  // form one line that fails as a whole.
  struct Case {
    const char* name;
    std::string body;
    std::vector<std::string> names;
    int64_t skipped;
  } cases[] = {
      {"empty", "", {}, 0},
      {"line feeds alone", "\n\r\n\n", {}, 0},
      {"no final line feed", "vless://u@h:1#A\nvless://u@h:1#B", {"A", "B"}, 0},
      {"blank lines and blanks around links",
       "\n  vless://u@h:1#A \t\r\n\r\n\xC2\xA0trojan://p@h:2#B\xE3\x80\x80\n",
       {"A", "B"},
       0},
      {"a lone CR inside a line", "vless://u@h:1#A\rvless://u@h:1#B\n", {}, 1},
      {"skipped lines counted", "vmess://x\r\nvless://u@h:1#A\r\nnot a link\r\n", {"A"}, 2},
  };
  for (const auto& c : cases) {
    SubInfo list = parseSubscriptionBody(c.body);
    std::vector<std::string> listed;
    for (const Server& s : list.Servers) listed.push_back(s.Name);
    std::vector<std::string> oneAtATime;
    // The callback collects the names while forEachServer runs; the skipped count comes from its
    // return value.
    int64_t skipped =
        forEachServer(c.body, [&](const Server& s) { oneAtATime.push_back(s.Name); }).Skipped;
    EXPECT_EQ(listed, c.names) << c.name;
    EXPECT_EQ(oneAtATime, c.names) << c.name;
    EXPECT_EQ(list.Skipped, c.skipped) << c.name;
    EXPECT_EQ(skipped, c.skipped) << c.name;
  }
}

TEST(SubscriptionBodyTest, ArbitraryBytesAndInvalidUtf8NeverCrash) {
  std::string s;
  for (int i = 0; i < 3000; ++i) {
    // 193 is odd, so 256 steps in a row produce each byte value once, line feeds and NUL included.
    // The body grows by at least one byte per pass and is parsed again each time.
    s.push_back(static_cast<char>((i * 193 + 5) & 0xFF));
    // The line feeds on both sides keep the link apart from the surrounding bytes, so the checks
    // on servers below have something to look at.
    if (i % 100 == 0) s += "\nvless://u@h:1#\xff\xfe\n";
    SubInfo info = parseSubscriptionBody(s);
    ASSERT_GE(info.Skipped, 0) << i;
    for (const Server& server : info.Servers) {
      ASSERT_FALSE(server.Host.empty()) << i;
      ASSERT_TRUE(server.Port >= 1 && server.Port <= 65535) << i;
    }
  }
  // A name of bytes that are not UTF-8 is kept as decoded; its JSON text, which the page and the
  // cache get, carries U+FFFD for each of them and reads back.
  SubInfo bad = parseSubscriptionBody("vless://u@h:1#%FF%FE");
  ASSERT_EQ(bad.Servers.size(), 1u);
  EXPECT_EQ(bad.Servers[0].Name, "\xff\xfe");
  std::optional<OJson> back = parseJson(compactJson(toJson(bad)));
  ASSERT_TRUE(back);
  // Two invalid bytes become two replacement characters of three bytes each.
  EXPECT_EQ((*back)["servers"][0]["name"], "\xef\xbf\xbd\xef\xbf\xbd");
}

TEST(SubscriptionBodyTest, Titles) {
  const std::string cyr = "Моя подписка";
  // A title that cannot be decoded is returned whole, prefix included, while a prefix with nothing
  // after it gives an empty title.
  struct Case {
    const char* name;
    std::string header;
    std::string title;
  } cases[] = {
      {"plain", "My VPN", "My VPN"},
      {"base64 cyrillic", "base64:" + test::encodeB64(cyr), cyr},
      {"failed decode keeps prefix", "base64:***", "base64:***"},
      {"prefix only", "base64:", ""},
      {"empty", "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(decodeTitle(c.header), c.title) << c.name;
}

TEST(SubscriptionBodyTest, UserInfo) {
  constexpr int64_t max = std::numeric_limits<int64_t>::max();
  constexpr int64_t min = std::numeric_limits<int64_t>::min();
  // The used column is upload plus download, held at the int64 limits instead of wrapping. In
  // "upload =5; download=6" the blank belongs to the key, which is then unknown, so used is 6;
  // blanks around a number are dropped. A value such as 1e9 is refused as a whole and does not
  // count as 1.
  struct Case {
    const char* name;
    const char* header;
    int64_t used, total, expire;
  } cases[] = {
      {"usual", "upload=100; download=200; total=1000; expire=1767225600", 300, 1000, 1767225600},
      {"capital key", "Upload=1;DOWNLOAD=2;Total=3", 3, 3, 0},
      {"exponent is no integer", "total=1e9", 0, 0, 0},
      {"space before equals", "upload =5; download=6", 6, 0, 0},
      {"spaces around number", "total= 77 ", 0, 77, 0},
      {"last value wins", "total=1;total=2", 0, 2, 0},
      {"no equals ignored", "total;upload=4", 4, 0, 0},
      {"too large saturates", "total=99999999999999999999", 0, max, 0},
      {"too small saturates", "expire=-99999999999999999999", 0, 0, min},
      {"used never overflows", "upload=9223372036854775807;download=9223372036854775807", max, 0,
       0},
      {"used never underflows", "upload=-9223372036854775808;download=-1", min, 0, 0},
      {"absent", "", 0, 0, 0},
      {"plus sign", "total=+5", 0, 5, 0},
  };
  for (const auto& c : cases) {
    // A fresh SubInfo for each case, since parseUserInfo fills it in place and values of an
    // earlier header could otherwise show through.
    SubInfo info;
    parseUserInfo(c.header, info);
    EXPECT_EQ(info.Used, c.used) << c.name;
    EXPECT_EQ(info.Total, c.total) << c.name;
    EXPECT_EQ(info.Expire, c.expire) << c.name;
  }
}

}  // namespace
}  // namespace murn
