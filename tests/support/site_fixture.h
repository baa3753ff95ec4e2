// A stand-in for the service's site API on a FixtureServer: "/api/auth/login" accepts one
// password and sets a session cookie; "/api/me" answers `account` to that cookie and 401 with a
// JSON error to anything else. Special e-mail addresses pick other answers:
//   "html500@example.com"  the sign-in answers 500 with an HTML page;
//   "cut200@example.com"   the sign-in succeeds (status 200, the cookie) but its body breaks off;
//   "cut401@example.com"   the sign-in answers 401 with a body that breaks off.
// Set the public fields before the first request.
#pragma once

#include <atomic>
#include <mutex>
#include <string>

#include "support/fixture_server.h"

namespace murn::test {

class SiteFixture {
 public:
  SiteFixture();

  std::string origin() const { return server.origin(); }

  FixtureServer server;
  std::string password = "right-password";
  std::string account;            // body of "/api/me" for a signed-in client
  std::string meContentOverride;  // when set, "/api/me" answers this body to everyone (status 200)
  bool meBreaksOff = false;       // "/api/me" sends its whole answer but announces more

  // What the sign-in received, for checks.
  std::string lastLoginBody() const;
  std::string lastLoginHeader(const std::string& name) const;
  std::string lastMeCookie() const;
  std::string lastMeUserAgent() const;

 private:
  mutable std::mutex mu_;
  FixtureRequest lastLogin_;
  FixtureRequest lastMe_;
};

}  // namespace murn::test
