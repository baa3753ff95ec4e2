/*
 * Registers two routes on a fixture server that play a site's sign-in and account pages. The login
 * route hands out a fixed session cookie, and the account route looks for that same cookie. Both
 * first record the request under the mutex, so a test can ask afterwards what a client sent, even
 * when the answer was an error.
 */
#include "support/site_fixture.h"

#include "util/json_text.h"

namespace murn::test {

namespace {
const std::string sessionCookie = "murn_session=s3cr3t-session";
}

SiteFixture::SiteFixture() {
  server.route("/api/auth/login", [this](const FixtureRequest& r) {
    {
      std::lock_guard lock(mu_);
      lastLogin_ = r;
    }
    auto body = parseJson(r.body);
    std::string email, pass;
    if (body && body->is_object()) {
      email = body->value("email", "");
      pass = body->value("password", "");
    }
    // Decided before the password is looked at, so this address gets the 500 with any password.
    if (email == "html500@example.com") {
      FixtureReply reply = FixtureReply::text("<html><body>Internal error</body></html>", 500);
      reply.headers = {{"Content-Type", "text/html"}};
      return reply;
    }
    if (email == "cut401@example.com") {
      FixtureReply reply = FixtureReply::json(R"({"error":"Неверный)", 401);
      // Makes the reply announce more than it sends, so the client sees the body break off.
      reply.missing = 100;
      return reply;
    }
    // With a wrong password this address falls through to the ordinary 401 below.
    if (email == "cut200@example.com" && pass == password) {
      FixtureReply reply =
          FixtureReply::json(R"({"ok":)").with("Set-Cookie", sessionCookie + "; Path=/; HttpOnly");
      reply.missing = 100;
      return reply;
    }
    if (r.method != "POST" || pass != password) {
      return FixtureReply::json(R"({"error":"Неверный e-mail или пароль"})", 401);
    }
    return FixtureReply::json(R"({"ok":true})")
        .with("Set-Cookie", sessionCookie + "; Path=/; HttpOnly");
  });
  server.route("/api/me", [this](const FixtureRequest& r) {
    {
      std::lock_guard lock(mu_);
      lastMe_ = r;
    }
    if (!meContentOverride.empty()) return FixtureReply::text(meContentOverride);
    // A substring search, so the session cookie may stand among others in the header.
    if (r.header("Cookie").find(sessionCookie) == std::string::npos) {
      return FixtureReply::json(R"({"error":"unauthorized"})", 401);
    }
    FixtureReply reply = FixtureReply::json(account);
    if (meBreaksOff) reply.missing = 100;
    return reply;
  });
}

std::string SiteFixture::lastLoginBody() const {
  std::lock_guard lock(mu_);
  return lastLogin_.body;
}

std::string SiteFixture::lastLoginHeader(const std::string& name) const {
  std::lock_guard lock(mu_);
  return lastLogin_.header(name);
}

std::string SiteFixture::lastMeCookie() const {
  std::lock_guard lock(mu_);
  return lastMe_.header("Cookie");
}

std::string SiteFixture::lastMeUserAgent() const {
  std::lock_guard lock(mu_);
  return lastMe_.header("User-Agent");
}

}  // namespace murn::test
