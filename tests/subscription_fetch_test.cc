/*
 * Runs fetchSubscriptionRaw against a local FixtureServer and checks the three parts of its
 * FetchResult: the raw body, the parsed info and the error. Each test registers a route whose
 * lambda builds the reply, fetches its URL and then compares the result, in some tests also the
 * request the lambda recorded. A test has to check error or info before it reads through them, as
 * either can be absent. Both can also be present: an answer without usable servers gives an error
 * and still carries its info.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "sub/subscription.h"
#include "support/base64_encode.h"
#include "support/fixture_server.h"
#include "version.h"

namespace murn {
namespace {

using test::FixtureReply;
using test::FixtureRequest;
using test::FixtureServer;
using namespace std::chrono_literals;

// Two usable links and one of an unsupported kind, so a good answer gives two servers and one
// skipped line, in plain form or base64.
const std::string servedLinks =
    "vless://id-1@a.example:443?security=tls#One\n"
    "trojan://pw@b.example:443#Two\n"
    "vmess://unsupported\n";

// Whole seconds of the system clock, rounded down. Fetched is compared with values from before and
// after the call, both ends included, because a quick fetch falls within one second.
int64_t nowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

TEST(SubscriptionFetchTest, PlainBodyWithHeaders) {
  FixtureServer srv;
  FixtureRequest seen;
  // Runs on a thread of the server; the copy in `seen` is read only after the fetch has returned.
  srv.route("/sub", [&](const FixtureRequest& r) {
    seen = r;
    return FixtureReply::text(servedLinks)
        .with("Profile-Title", "base64:" + test::encodeB64("Моя подписка"))
        .with("subscription-userinfo", "upload=100; download=200; total=1000; expire=1893456000");
  });
  int64_t before = nowSeconds();
  // The blanks around the link and the capital scheme are deliberate input: both must be accepted.
  FetchResult got =
      fetchSubscriptionRaw("  HTTP://127.0.0.1:" + std::to_string(srv.port()) + "/sub ");
  ASSERT_FALSE(got.error) << got.error->text;
  ASSERT_TRUE(got.info);
  // The raw text is the body as served, with the unsupported line still in it.
  EXPECT_EQ(got.raw, servedLinks);
  EXPECT_EQ(got.info->Servers.size(), 2u);
  EXPECT_EQ(got.info->Skipped, 1);
  EXPECT_EQ(got.info->Title, "Моя подписка");
  EXPECT_EQ(got.info->Used, 300);
  EXPECT_EQ(got.info->Total, 1000);
  EXPECT_EQ(got.info->Expire, 1893456000);
  EXPECT_GE(got.info->Fetched, before);
  EXPECT_LE(got.info->Fetched, nowSeconds());
  EXPECT_EQ(seen.method, "GET");
  EXPECT_EQ(seen.header("User-Agent"), userAgent);
  EXPECT_EQ(seen.header("Accept"), "*/*");
}

// The title header as servers send it, through the real client of each build (WinHTTP widens header
// bytes one by one; the title must still read as the server wrote it).
TEST(SubscriptionFetchTest, TitleHeaderForms) {
  // The letters, the dash and the rocket take two, three and four bytes in UTF-8, so one byte lost
  // or converted on the way changes the title. A value that only looks like base64 comes back
  // whole, prefix included.
  struct Case {
    const char* name;
    std::string header, title;
  } cases[] = {
      {"base64 Cyrillic", "base64:" + test::encodeB64("Моя подписка"), "Моя подписка"},
      {"raw UTF-8 Cyrillic", "Моя подписка №1", "Моя подписка №1"},
      {"raw UTF-8 beyond Cyrillic", "Ёлка — 🚀 Ÿ", "Ёлка — 🚀 Ÿ"},
      {"plain ASCII", "My VPN", "My VPN"},
      {"base64 prefix, not base64", "base64:!!!", "base64:!!!"},
  };
  FixtureServer srv;
  for (const Case& c : cases) {
    // Replaces the route of the previous case. The lambda holds `c` by reference, which works
    // because `cases` outlives the server.
    srv.route("/sub", [&](const FixtureRequest&) {
      return FixtureReply::text(servedLinks).with("Profile-Title", c.header);
    });
    FetchResult got = fetchSubscriptionRaw(srv.url("/sub"));
    ASSERT_FALSE(got.error) << c.name << ": " << got.error->text;
    EXPECT_EQ(got.info->Title, c.title) << c.name;
  }
}

TEST(SubscriptionFetchTest, Base64BodyAndRedirect) {
  FixtureServer srv;
  // The target has no host, so the client must resolve it against the address it asked first.
  srv.route("/old", [](const FixtureRequest&) { return FixtureReply::redirect("/new"); });
  srv.route("/new",
            [](const FixtureRequest&) { return FixtureReply::text(test::encodeB64(servedLinks)); });
  FetchResult got = fetchSubscriptionRaw(srv.url("/old"));
  ASSERT_FALSE(got.error) << got.error->text;
  EXPECT_EQ(got.info->Servers.size(), 2u);
  // Raw keeps the encoded form even though the servers were read from the decoded one.
  EXPECT_EQ(got.raw, test::encodeB64(servedLinks));
  EXPECT_EQ(got.info->Title, "");
  EXPECT_EQ(got.info->Used, 0);
}

TEST(SubscriptionFetchTest, Failures) {
  FixtureServer srv;
  srv.route("/404", [](const FixtureRequest&) { return FixtureReply::text("no", 404); });
  srv.route("/204", [](const FixtureRequest&) { return FixtureReply::text("", 204); });
  srv.route("/500", [](const FixtureRequest&) { return FixtureReply::text("<html>", 500); });
  // A 200 answer that decodes properly but holds no link: the error here comes from the content,
  // not from the status.
  srv.route("/empty", [](const FixtureRequest&) {
    return FixtureReply::text(test::encodeB64("hello\nworld\n"));
  });
  // Error pages whose bodies break off: the status alone decides.
  for (int code : {404, 500}) {
    // `code` is captured by value because the handler runs after this loop has ended. Six bytes
    // are sent while 996 are announced, so reading the body fails; the expected texts below still
    // name the status.
    srv.route("/cut" + std::to_string(code), [code](const FixtureRequest&) {
      FixtureReply r = FixtureReply::text("<html>", code);
      r.missing = 990;
      return r;
    });
  }
  // 404 has a text of its own, while 204 and 500 share one that names the number; 204 is an error
  // although it belongs to the success codes.
  struct Case {
    const char* name;
    std::string link;
    std::string error;
  } cases[] = {
      {"404", srv.url("/404"), "подписка не найдена — проверьте ссылку в личном кабинете"},
      {"204", srv.url("/204"), "сервер подписки ответил HTTP 204"},
      {"500", srv.url("/500"), "сервер подписки ответил HTTP 500"},
      {"no servers", srv.url("/empty"), "в подписке нет поддерживаемых серверов"},
      {"404 whose body breaks off", srv.url("/cut404"),
       "подписка не найдена — проверьте ссылку в личном кабинете"},
      {"500 whose body breaks off", srv.url("/cut500"), "сервер подписки ответил HTTP 500"},
  };
  for (const auto& c : cases) {
    FetchResult got = fetchSubscriptionRaw(c.link);
    ASSERT_TRUE(got.error) << c.name;
    EXPECT_EQ(got.error->text, c.error) << c.name;
  }
  // The info stays available beside the error, so the two unusable lines can still be counted.
  FetchResult none = fetchSubscriptionRaw(srv.url("/empty"));
  ASSERT_TRUE(none.info);
  EXPECT_EQ(none.info->Skipped, 2);
}

TEST(SubscriptionFetchTest, InvalidLinksSendNothing) {
  FixtureServer srv;
  const std::string port = std::to_string(srv.port());
  // In order: a scheme that is not HTTP, no host, no scheme, an empty link and a broken percent
  // escape. Two of them carry the fixture's own port, so a request sent in spite of the error
  // would show in hits().
  for (const std::string& link :
       {std::string("ftp://127.0.0.1:") + port + "/sub", std::string("https:///sub"),
        std::string("127.0.0.1:") + port, std::string(""), std::string("http://h/%zz")}) {
    FetchResult got = fetchSubscriptionRaw(link);
    ASSERT_TRUE(got.error) << link;
    EXPECT_EQ(got.error->text, "неверная ссылка подписки") << link;
  }
  EXPECT_EQ(srv.hits(), 0);
}

TEST(SubscriptionFetchTest, UnreachableAndSilentServers) {
  int port;
  {
    // Lives only for this block: it takes a free port and gives it up again, which leaves a number
    // where most likely nobody listens.
    FixtureServer gone;
    port = gone.port();
  }
  FetchResult refused = fetchSubscriptionRaw("http://127.0.0.1:" + std::to_string(port) + "/");
  ASSERT_TRUE(refused.error);
  // Only the beginning is compared, since the rest depends on the cause and the platform.
  EXPECT_TRUE(refused.error->text.starts_with("сервер подписки недоступен: "))
      << refused.error->text;

  FixtureServer srv;
  srv.route("/hang", [](const FixtureRequest&) {
    FixtureReply r;
    r.hang = true;
    return r;
  });
  // The short limit ends the wait, as this route never answers. Connection refused and time-out
  // must give the same beginning of the text.
  FetchResult silent = fetchSubscriptionRaw(srv.url("/hang"), 500ms);
  ASSERT_TRUE(silent.error);
  EXPECT_TRUE(silent.error->text.starts_with("сервер подписки недоступен: ")) << silent.error->text;
}

// A 200 answer whose body breaks off before its first byte: the server did answer, so this is a
// read error of the body, passed on unchanged.
TEST(SubscriptionFetchTest, BodyThatBreaksOffIsAReadError) {
  FixtureServer srv;
  srv.route("/sub", [](const FixtureRequest&) {
    // With an empty text and 100 bytes missing, the reply announces 100 bytes and sends none after
    // its headers.
    FixtureReply r = FixtureReply::text("");
    r.missing = 100;
    return r;
  });
  FetchResult got = fetchSubscriptionRaw(srv.url("/sub"));
  ASSERT_TRUE(got.error);
  // The wording of a read error is left open: it must not be empty and must not claim that the
  // server is unreachable. Unlike an answer without servers, this one gives no info.
  EXPECT_FALSE(got.error->text.empty());
  EXPECT_FALSE(got.error->text.starts_with("сервер подписки недоступен")) << got.error->text;
  EXPECT_FALSE(got.info);
}

TEST(SubscriptionFetchTest, BodyIsCutAtTwoMebibytes) {
  std::string body;
  int lines = 0;
  // Grows to 3 MiB, one more than is kept, so the cut is sure to happen.
  while (body.size() < (3u << 20)) {
    body += "vless://user-" + std::to_string(lines) + "@h" + std::to_string(lines) +
            ".example:443#server-" + std::to_string(lines) + "\n";
    ++lines;
  }
  const std::string head = body.substr(0, 2u << 20);
  size_t whole = 0;
  for (char c : head) whole += c == '\n';
  FixtureServer srv;
  srv.route("/big", [&](const FixtureRequest&) { return FixtureReply::text(body); });
  FetchResult got = fetchSubscriptionRaw(srv.url("/big"));
  ASSERT_FALSE(got.error) << got.error->text;
  EXPECT_EQ(got.raw, head);
  // The last line is cut in half: it still parses (shorter name) or is skipped.
  EXPECT_EQ(got.info->Servers.size() + size_t(got.info->Skipped), whole + 1);
  EXPECT_GE(got.info->Servers.size(), whole);
}

// A subscription as provider panels serve it: base64 links, notices and links the core cannot
// use among them, and the panels' headers in their own spelling.
TEST(SubscriptionFetchTest, PanelAnswerWithDeviceHeadersAndProviderHeaders) {
  FixtureServer srv;
  // A list, because this test fetches twice and compares the request with a device to the one
  // without.
  std::vector<FixtureRequest> seen;
  const std::string links =
      "vless://00000000-0000-0000-0000-000000000000@0.0.0.0:1?type=tcp#%D0%94%D0%BE%2001.02\n"
      "vless://id-1@a.example:443?security=tls&type=ws&path=%2Fws%3Fed%3D2048#One\n"
      "vless://id-2@b.example:443?type=xhttp#X1\n"
      "vless://id-3@c.example:443?type=xhttp#X2\n"
      "vless://id-4@d.example:443?encryption=mlkem768x25519plus.native.0rtt.k#E\n";
  srv.route("/sub", [&](const FixtureRequest& r) {
    seen.push_back(r);
    return FixtureReply::text(test::encodeB64(links))
        .with("profile-update-interval", " 12 ")
        .with("Support-Url", "https://support.example/help")
        .with("profile-web-page-url", "http://panel.example/sub/abc")
        .with("announce", "base64:" + test::encodeB64("Скидка\r\nдо пятницы\x07"));
  });
  const DeviceInfo device{.hwid = "6f1c2d3e-0000-4000-8000-0123456789ab",
                          .os = "Windows",
                          .osVersion = "10.0.22631",
                          .model = "PC"};
  // The time limit and the null argument are spelled out only to reach the device parameter behind
  // them.
  FetchResult got = fetchSubscriptionRaw(srv.url("/sub"), 20s, nullptr, device);
  ASSERT_FALSE(got.error) << got.error->text;
  const SubInfo& info = *got.info;
  ASSERT_EQ(info.Servers.size(), 1u);
  // The link's path decodes to "/ws?ed=2048"; the part from the question mark on is not kept in
  // Path.
  EXPECT_EQ(info.Servers[0].Path, "/ws");
  // Of five links the first is a notice, one is a server and three are skipped: two for xhttp and
  // one for its encryption.
  EXPECT_EQ(info.Skipped, 3);
  EXPECT_EQ(info.SkippedBy, (std::vector<SkipCount>{{"xhttp", 2}, {"шифрование VLESS", 1}}));
  EXPECT_EQ(info.Notices, (std::vector<std::string>{"До 01.02"}));
  // The header was sent as " 12 ", so blanks around the number must be accepted.
  EXPECT_EQ(info.UpdateHours, 12);
  EXPECT_EQ(info.SupportURL, "https://support.example/help");
  EXPECT_EQ(info.PageURL, "") << "only https pages are opened";
  // After decoding, CRLF becomes a single line feed and the control byte at the end is dropped,
  // while the line break itself stays.
  EXPECT_EQ(info.Announce, "Скидка\nдо пятницы");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].header("x-hwid"), device.hwid);
  EXPECT_EQ(seen[0].header("x-device-os"), "Windows");
  EXPECT_EQ(seen[0].header("x-ver-os"), "10.0.22631");
  EXPECT_EQ(seen[0].header("x-device-model"), "PC");
  EXPECT_EQ(seen[0].header("User-Agent"), userAgent);

  // Without a device nothing of it is sent.
  (void)fetchSubscriptionRaw(srv.url("/sub"));
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].header("x-hwid"), "");
}

// An answer without a server tells the user why: the provider's device limit, its own notices, or
// nothing usable at all. The list the user had stays (the store keeps it on any error).
TEST(SubscriptionFetchTest, AnswersWithoutServersSayWhy) {
  // The name decodes to "Лимит", the text the expected errors below end with.
  const std::string notice =
      "vless://00000000-0000-0000-0000-000000000000@0.0.0.0:1#%D0%9B%D0%B8%D0%BC%D0%B8%D1%82\n";
  // The limit header decides first, and its text takes the announcement before a notice: the first
  // case has both and shows the announcement. "true" and "True" both count, "false" does not and
  // leaves the general error. Two equal notices appear in the text once.
  struct Case {
    const char* name;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string error;
  } cases[] = {
      {"limit header with announcement",
       notice,
       {{"x-hwid-limit", "true"}, {"announce", "Вы превысили число устройств"}},
       "достигнут предел устройств подписки: Вы превысили число устройств"},
      {"limit header with a notice",
       notice,
       {{"X-HWID-Max-Devices-Reached", "True"}},
       "достигнут предел устройств подписки: Лимит"},
      {"limit header alone",
       "",
       {{"x-hwid-limit", "true"}},
       "достигнут предел устройств подписки — отключите лишнее устройство в личном кабинете "
       "провайдера"},
      {"notices only", notice + notice, {}, "провайдер не выдал серверов: Лимит"},
      {"nothing usable",
       "vless://u@h:1?type=xhttp\n",
       {{"x-hwid-limit", "false"}},
       errNoServers.text},
  };
  // A new server for each case, so no route or header is carried over from the one before.
  for (const Case& c : cases) {
    FixtureServer srv;
    srv.route("/sub", [&](const FixtureRequest&) {
      FixtureReply reply = FixtureReply::text(c.body);
      for (const auto& [name, value] : c.headers) reply.with(name, value);
      return reply;
    });
    FetchResult got = fetchSubscriptionRaw(srv.url("/sub"));
    ASSERT_TRUE(got.error) << c.name;
    EXPECT_EQ(got.error->text, c.error) << c.name;
  }
}

}  // namespace
}  // namespace murn
