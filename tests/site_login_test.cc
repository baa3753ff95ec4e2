/*
 * Runs loginSite against a local site fixture and checks both what it returns and what it sent.
 * One call signs in with a JSON body, carries the session cookie it received to the account
 * request, and takes the subscription link from that answer. The tests steer the fixture through
 * its account data, its override and break-off members and the e-mail used. These settings stay on
 * the fixture between calls, so within a test the order of the steps matters.
 */
#include "sub/site_login.h"

#include <gtest/gtest.h>

#include "support/deep_json.h"
#include "support/site_fixture.h"
#include "version.h"

namespace murn {
namespace {

using test::SiteFixture;

TEST(SiteLoginTest, ReturnsTheLinkAndKeepsCookiesWithinTheCall) {
  SiteFixture site;
  // The subscription is marked inactive on purpose: the link is returned whatever "active" says.
  site.account = R"({"subscription":{"active":false,"connectUrl":"https://sub.example/s/abc"}})";
  auto link = loginSite(site.origin(), "user@example.com", site.password);
  ASSERT_TRUE(link) << link.error().text;
  EXPECT_EQ(*link, "https://sub.example/s/abc");
  // The body is compared as text, so the order of its members and the absence of blanks count too.
  EXPECT_EQ(site.lastLoginBody(), R"({"email":"user@example.com","password":"right-password"})");
  EXPECT_EQ(site.lastLoginHeader("Content-Type"), "application/json");
  EXPECT_EQ(site.lastLoginHeader("X-Requested-With"), "murn");
  EXPECT_EQ(site.lastLoginHeader("User-Agent"), userAgent);
  EXPECT_EQ(site.lastMeUserAgent(), userAgent);
  EXPECT_NE(site.lastMeCookie().find("murn_session="), std::string::npos);

  // A second call starts without the first one's cookie: a wrong password never reaches /api/me
  // and the site's own message comes back.
  auto wrong = loginSite(site.origin(), "user@example.com", "nope");
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().text, "Неверный e-mail или пароль");
  EXPECT_EQ(site.lastLoginHeader("Cookie"), "") << "the second sign-in sent the first one's cookie";
}

// Expected both as text and, through ErrorKind::noSubscription, as a kind; the table below also
// uses it to tell which rows must have that kind.
constexpr const char* noSubText = "У аккаунта нет активной подписки. Оформите её на сайте.";

TEST(SiteLoginTest, AccountShapes) {
  SiteFixture site;
  // Copying such values would run the thread's stack out long before their end.
  const std::string arrays = test::deepArrays(500000), objects = test::deepObjects(100000);
  // The two deep rows only point into arrays and objects, so those strings have to outlive the
  // table.
  struct Case {
    const char* name;
    const char* account;
    const char* result;  // link, or the error text
    bool ok;
  } cases[] = {
      {"subscription null", R"({"subscription":null})", noSubText, false},
      {"no subscription member", R"({"user":{"id":1}})", noSubText, false},
      {"empty link", R"({"subscription":{"active":true,"connectUrl":""}})", noSubText, false},
      {"null link", R"({"subscription":{"active":true,"connectUrl":null}})", noSubText, false},
      {"inactive with link", R"({"subscription":{"active":false,"connectUrl":"https://x/s"}})",
       "https://x/s", true},
      {"not json", "<html>", "не удалось прочитать данные кабинета", false},
      {"empty body", "", "не удалось прочитать данные кабинета", false},
      {"array", "[1]", "не удалось прочитать данные кабинета", false},
      {"link of wrong type", R"({"subscription":{"connectUrl":5}})",
       "не удалось прочитать данные кабинета", false},
      {"arrays 500,000 deep", arrays.c_str(),
       "не удалось прочитать данные кабинета: в ответе сайта слишком глубокая вложенность", false},
      {"objects 100,000 deep", objects.c_str(),
       "не удалось прочитать данные кабинета: в ответе сайта слишком глубокая вложенность", false},
  };
  for (const auto& c : cases) {
    site.account = c.account;
    auto r = loginSite(site.origin(), "a@example.com", site.password);
    // Stops on a wrong outcome, because the next line reads the link or the error according to
    // c.ok and not to r.
    ASSERT_EQ(r.has_value(), c.ok) << c.name;
    EXPECT_EQ(c.ok ? *r : r.error().text, c.result) << c.name;
    if (!c.ok) {
      // Checks both directions: the missing subscription must have its own kind, and unreadable
      // account data must not. The std::string makes this a comparison of characters instead of
      // two pointers.
      EXPECT_EQ(r.error().kind == ErrorKind::noSubscription, c.result == std::string(noSubText))
          << c.name;
    }
  }
}

TEST(SiteLoginTest, SignInFailures) {
  SiteFixture site;
  // The password is right here and in the cut200 and cut401 calls below; the e-mail is what makes
  // their sign-in answers differ.
  auto html = loginSite(site.origin(), "html500@example.com", site.password);
  ASSERT_FALSE(html);
  EXPECT_EQ(html.error().text, "ошибка входа (HTTP 500)");

  // Account data answered 401 with only an error: it decodes and has no subscription.
  site.meContentOverride = R"({"error":"unauthorized"})";
  auto noSub = loginSite(site.origin(), "a@example.com", site.password);
  ASSERT_FALSE(noSub);
  EXPECT_EQ(noSub.error().text, noSubText);
  EXPECT_EQ(noSub.error().kind, ErrorKind::noSubscription);

  // A sign-in answer counts by its status also when its body breaks off.
  site.meContentOverride.clear();
  site.account = R"({"subscription":{"active":true,"connectUrl":"https://sub.example/s/cut"}})";
  auto cut = loginSite(site.origin(), "cut200@example.com", site.password);
  ASSERT_TRUE(cut) << cut.error().text;
  EXPECT_EQ(*cut, "https://sub.example/s/cut");
  auto cutRefused = loginSite(site.origin(), "cut401@example.com", site.password);
  ASSERT_FALSE(cutRefused);
  EXPECT_EQ(cutRefused.error().text, "ошибка входа (HTTP 401)");

  // Account data whose body breaks off cannot be read, even where what came decodes.
  site.meBreaksOff = true;
  auto brokenAccount = loginSite(site.origin(), "a@example.com", site.password);
  ASSERT_FALSE(brokenAccount);
  EXPECT_EQ(brokenAccount.error().text, "не удалось прочитать данные кабинета");
  site.meBreaksOff = false;

  // Declared outside the block so that the number outlives the fixture, which must be destroyed
  // before the call for its port to stop answering.
  int port;
  {
    SiteFixture gone;
    port = gone.server.port();
  }
  auto down = loginSite("http://127.0.0.1:" + std::to_string(port), "a@example.com", "p");
  ASSERT_FALSE(down);
  // Only the beginning is fixed; the reason for the failed connection follows it and is printed if
  // the check fails.
  EXPECT_TRUE(down.error().text.starts_with("сайт недоступен: ")) << down.error().text;
}

}  // namespace
}  // namespace murn
