/*
 * Checks the layer in front of the routes: which requests are refused and with what reply, how a
 * POST body becomes a map, and how the page and JSON replies go out. Tests of whole replies start
 * a ServedApp on a loopback port and compare status, body and headers as a client sees them.
 * BodyProbe puts guard() around a route of its own, so that the decoded map itself comes back as
 * the reply. tokenMatches() and bodyText() are called directly, without a server. In the tables,
 * each row carries a name that is printed when it fails.
 */
#include "app/frame.h"

#include <gtest/gtest.h>

#include <mutex>

#include "app/app.h"
#include "support/raw_conn.h"
#include "support/served_app.h"
#include "util/embedded.h"

namespace murn {
namespace {

using namespace std::chrono_literals;
using test::ServedApp;
using test::testToken;

const char* forbiddenBody = "{\"error\":\"forbidden\"}\n";

// Each row changes one thing about a request that would otherwise pass, so a failure points at a
// single rule. Rows that give no Host header leave it to loopbackRequest, and the first row shows
// that this default is accepted. For an absolute-form target, the authority in the target decides
// and the Host header does not, whichever of the two is the right one.
TEST(Frame, RefusalRules) {
  ServedApp s;
  const std::string me = s.host();
  const std::string abs = "http://" + me;
  struct Row {
    const char* name;
    std::string method;
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers;
    int status;
  } rows[] = {
      {"right token and Host", "GET", "/api/state", {{"X-Murn-Token", testToken}}, 200},
      {"no token", "GET", "/api/state", {}, 403},
      {"empty token", "GET", "/api/state", {{"X-Murn-Token", ""}}, 403},
      {"wrong token",
       "GET",
       "/api/state",
       {{"X-Murn-Token", "00112233445566778899aabbccddeefe"}},
       403},
      {"token in capitals",
       "GET",
       "/api/state",
       {{"X-Murn-Token", "00112233445566778899AABBCCDDEEFF"}},
       403},
      {"token with extra byte",
       "GET",
       "/api/state",
       {{"X-Murn-Token", std::string(testToken) + "0"}},
       403},
      {"header name in small letters", "GET", "/api/state", {{"x-murn-token", testToken}}, 200},
      {"token only in t on state", "GET", std::string("/api/state?t=") + testToken, {}, 403},
      {"wrong header and right t on events",
       "GET",
       std::string("/api/events?t=") + testToken,
       {{"X-Murn-Token", "nope"}},
       403},
      {"localhost Host",
       "GET",
       "/api/state",
       {{"X-Murn-Token", testToken}, {"Host", "localhost:" + std::to_string(s.port())}},
       403},
      {"Host without port",
       "GET",
       "/api/state",
       {{"X-Murn-Token", testToken}, {"Host", "127.0.0.1"}},
       403},
      {"Host with trailing dot",
       "GET",
       "/api/state",
       {{"X-Murn-Token", testToken}, {"Host", "127.0.0.1.:" + std::to_string(s.port())}},
       403},
      {"absolute form names us",
       "GET",
       abs + "/api/state",
       {{"X-Murn-Token", testToken}, {"Host", "evil.example"}},
       200},
      {"absolute form names another host",
       "GET",
       "http://evil.example/api/state",
       {{"X-Murn-Token", testToken}, {"Host", me}},
       403},
      {"preflight",
       "OPTIONS",
       "/api/state",
       {{"Origin", "http://evil.example"}, {"Access-Control-Request-Method", "POST"}},
       403},
      {"POST without token", "POST", "/api/quit", {}, 403},
  };
  for (const Row& r : rows) {
    auto reply = loopbackRequest(
        s.port(), {.method = r.method, .target = r.target, .headers = r.headers, .timeout = 5s});
    // A transport error ends the whole test here, since the lines below read the reply; a wrong
    // status or header is noted and the next row still runs.
    ASSERT_TRUE(reply.has_value()) << r.name << ": " << reply.error().text;
    EXPECT_EQ(reply->status, r.status) << r.name;
    // A refusal under /api/ has the same body and headers whatever caused it, so the reply does
    // not tell a wrong token from a wrong Host.
    if (r.status == 403) {
      EXPECT_EQ(reply->body, forbiddenBody) << r.name;
      EXPECT_EQ(reply->header("Content-Type"), "application/json; charset=utf-8") << r.name;
      EXPECT_EQ(reply->header("Cache-Control"), "no-store") << r.name;
    }
    // Checked for the 200 rows and the preflight too: without this header a browser keeps the
    // reply from a script of another origin.
    EXPECT_EQ(reply->header("Access-Control-Allow-Origin"), "") << r.name;
  }
}

// The t parameter counts when the token header is absent or empty. A header with a wrong value is
// not rescued by a right t; RefusalRules has that row. An accepted event stream stays open, so an
// EventReader looks at the head of the reply instead of waiting for its end.
TEST(Frame, EventsTakeTheTokenFromTheQueryOnlyWithoutHeader) {
  ServedApp s;
  struct Row {
    const char* name;
    std::string target;
    // Raw header text put into the request as it stands, so a non-empty value needs its own CR LF
    // at the end.
    std::string headers;
    const char* status;
  } rows[] = {
      {"t alone", std::string("/api/events?t=") + testToken, "", "HTTP/1.1 200"},
      {"empty header and t", std::string("/api/events?x=1&t=") + testToken, "X-Murn-Token: \r\n",
       "HTTP/1.1 200"},
      {"t in capitals", "/api/events?t=00112233445566778899AABBCCDDEEFF", "", "HTTP/1.1 403"},
      {"no token", "/api/events", "", "HTTP/1.1 403"},
  };
  for (const Row& r : rows) {
    auto ev = test::EventReader::open(s.port(), r.target, r.headers);
    ASSERT_TRUE(ev) << r.name;
    // rfind() with position 0 can match at the very start only, which makes this a prefix test.
    EXPECT_EQ(ev->head(5s).rfind(r.status, 0), 0u) << r.name << ": " << ev->head(0s);
  }
}

// The logo and the ping answer under any of the Host values tried here and without a token. For
// other paths the Host check comes before the lookup: "/nope" gives 403 with a wrong Host, not
// 404. Paths are compared as they were sent, so a double slash, dot segments or an escaped letter
// give 404 even where a cleaned-up path would name a real route.
TEST(Frame, FreeRoutesAndUnknownPaths) {
  ServedApp s;
  // The port is right and the name leads to the same machine, yet the Host must be spelled as
  // s.host() gives it.
  const std::string wrongHost = "localhost:" + std::to_string(s.port());
  struct Row {
    const char* name;
    std::string target;
    std::string host;
    int status;
    std::string body;
    // An empty string means that the reply has no Content-Type, as for the ping.
    std::string type;
  } rows[] = {
      {"logo", "/logo.svg", wrongHost, 200, std::string(embedded::ui_logo), "image/svg+xml"},
      {"ping", "/ping", "nobody", 200, "murn", ""},
      {"index.html", "/index.html", s.host(), 404, "404 page not found\n",
       "text/plain; charset=utf-8"},
      {"/api", "/api", s.host(), 404, "404 page not found\n", "text/plain; charset=utf-8"},
      {"unknown api", "/api/nope", s.host(), 404, "404 page not found\n",
       "text/plain; charset=utf-8"},
      {"double slash", "//api/state", s.host(), 404, "404 page not found\n",
       "text/plain; charset=utf-8"},
      {"dot segments", "/api/../api/state", s.host(), 404, "404 page not found\n",
       "text/plain; charset=utf-8"},
      {"escaped path", "/api/%73tate", s.host(), 404, "404 page not found\n",
       "text/plain; charset=utf-8"},
      {"unknown path, wrong Host", "/nope", wrongHost, 403, "forbidden\n",
       "text/plain; charset=utf-8"},
      {"page, wrong Host", "/", wrongHost, 403, "forbidden\n", "text/plain; charset=utf-8"},
  };
  for (const Row& r : rows) {
    auto reply = loopbackRequest(s.port(), {.target = r.target, .headers = {{"Host", r.host}}});
    ASSERT_TRUE(reply.has_value()) << r.name;
    EXPECT_EQ(reply->status, r.status) << r.name;
    EXPECT_EQ(reply->body, r.body) << r.name;
    EXPECT_EQ(reply->header("Content-Type"), r.type) << r.name;
    if (r.status != 200) {
      EXPECT_EQ(reply->header("X-Content-Type-Options"), "nosniff") << r.name;
    }
  }
}

TEST(Frame, PageCarriesTokenPolicyAndNoStore) {
  ServedApp s;
  auto reply = s.call("GET", "/", "", false);
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->status, 200);
  EXPECT_EQ(reply->header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(reply->header("Cache-Control"), "no-store");
  EXPECT_EQ(reply->header("Content-Security-Policy"),
            "default-src 'self'; script-src 'self' 'unsafe-inline'; style-src 'self' "
            "'unsafe-inline'; img-src 'self' data:; connect-src 'self'; frame-ancestors 'none'");
  // Builds the expected page from the embedded source. The placeholder is 9 characters long, and
  // find() gives its first occurrence; if it were gone from the page, replace() would throw and
  // fail the test. Comparing whole bodies also shows that nothing else in the page is changed.
  std::string expected(embedded::ui_index);
  expected.replace(expected.find("{{TOKEN}}"), 9, testToken);
  EXPECT_EQ(reply->body, expected);
}

// With no session token set, a plain comparison would find the empty header equal to it and let
// the request in. An empty token has to mean that nobody is admitted.
TEST(Frame, EmptySessionTokenLetsNobodyIn) {
  ServedApp s;
  s.app().token = "";
  auto reply = s.call("GET", "/api/state", "", false, {.headers = {{"X-Murn-Token", ""}}});
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->status, 403);
}

// Equal text matches unless it is empty. A shorter prefix and a difference in letter case both
// fail.
TEST(Frame, TokenComparison) {
  EXPECT_TRUE(tokenMatches("abc", "abc"));
  EXPECT_FALSE(tokenMatches("", ""));
  EXPECT_FALSE(tokenMatches("abd", "abc"));
  EXPECT_FALSE(tokenMatches("ab", "abc"));
  EXPECT_FALSE(tokenMatches("ABC", "abc"));
}

// Serves one guarded route that records the body map it was given.
class BodyProbe {
 public:
  // The order matters: the port is known once the server listens, App needs that port, guard()
  // needs the App, and the thread starts last because it uses the server and the finished handler.
  BodyProbe() {
    auto srv = HttpServer::listen(0);
    server_ = std::move(*srv);
    AppOptions o;
    o.port = server_->port();
    app_ = std::make_unique<App>(o);
    app_->token = testToken;
    // Writes the map back as compact JSON, so a test compares one string. A body that was not
    // decoded shows as "{}", which also proves that the handler still ran.
    auto h = guard(*app_, "/api/x", [this](Response& res, Request&, const BodyMap& body) {
      OJson j = OJson::object();
      for (const auto& [k, v] : body) j[k] = v;
      res.write(compactJson(j));
    });
    thread_ = std::thread([this, h] { server_->serve(h); });
  }
  // stop() makes serve() return. Without it join() would wait for ever, and a thread still
  // joinable when its member is destroyed would end the process.
  ~BodyProbe() {
    server_->stop();
    thread_.join();
  }
  // Returns the reply's body, or a text starting with "transport error" that equals no expected
  // map, so a lost connection fails the row by itself.
  std::string send(const std::string& method, const std::string& body) {
    auto r = loopbackRequest(
        server_->port(),
        {.method = method,
         .target = "/api/x",
         .headers = {{"X-Murn-Token", testToken}, {"Content-Length", std::to_string(body.size())}},
         .body = body});
    return r ? r->body : "transport error: " + r.error().text;
  }

 private:
  std::unique_ptr<HttpServer> server_;
  std::unique_ptr<App> app_;
  std::thread thread_;
};

// Only the first 65536 bytes of a body count, and only for the method "POST" in capitals. The
// first JSON value in them must be an object; what follows it is ignored. Anything else gives an
// empty map, not an error reply.
TEST(Frame, BodyDecoding) {
  BodyProbe p;
  // 70008 bytes: the cut at 65536 falls inside the string, so what remains is broken JSON and
  // gives "{}". In the row with text beyond the limit the object ends long before the cut and
  // survives.
  std::string big = "{\"a\":\"" + std::string(70000, 'x') + "\"}";
  // The text around the letters takes 8 bytes, 6 before and 2 after, so 65528 letters make exactly
  // 65536.
  std::string fits = "{\"a\":\"" + std::string(65536 - 8, 'y') + "\"}";
  ASSERT_EQ(fits.size(), 65536u);
  struct Row {
    const char* name;
    std::string method;
    std::string body;
    std::string map;
  } rows[] = {
      {"object", "POST", R"({"b":"x","a":1.5,"c":[1,{"d":null}]})",
       R"({"a":1.5,"b":"x","c":[1,{"d":null}]})"},
      {"object of exactly the limit", "POST", fits, "{\"a\":\"" + std::string(65528, 'y') + "\"}"},
      {"object over the limit", "POST", big, "{}"},
      {"object then text beyond the limit", "POST", "{\"a\":1}" + std::string(70000, ' ') + "x",
       R"({"a":1})"},
      {"empty", "POST", "", "{}"},
      {"null", "POST", "null", "{}"},
      {"list", "POST", R"([{"a":1}])", "{}"},
      {"number", "POST", "5", "{}"},
      {"string", "POST", R"("a")", "{}"},
      {"broken", "POST", R"({"a":)", "{}"},
      {"object and trailing text", "POST", R"({"a":1} trailing {"b":2})", R"({"a":1})"},
      {"repeated key keeps the last", "POST", R"({"k":1,"k":2})", R"({"k":2})"},
      {"method in small letters", "post", R"({"a":1})", "{}"},
      {"GET with a body", "GET", R"({"a":1})", "{}"},
      {"PUT", "PUT", R"({"a":1})", "{}"},
  };
  for (const Row& r : rows) EXPECT_EQ(p.send(r.method, r.body), r.map) << r.name;
}

// bodyText() gives a string value without the white space around it, and an empty string for a
// missing key or a value of another type, so callers need no type check. Spaces of several UTF-8
// bytes are trimmed too, which a byte-by-byte isspace() would not do, while a space between words
// stays. In these literals a hex escape takes in every hex digit after it, so the text following
// one must not begin with a digit or a letter from a to f.
TEST(Frame, BodyText) {
  BodyMap body{
      {"plain", "x"},
      {"spaces", " \t x \r\n"},
      {"nbsp", "\xC2\xA0x\xC2\xA0"},
      {"unicode spaces", "\xE2\x80\xA8\xE3\x80\x80x y\xC2\x85\xE2\x80\x89"},
      {"zero width is not space", "\xE2\x80\x8Bx"},
      {"number", 5},
      {"bool", true},
      {"null", nullptr},
      {"list", OJson::array({"x"})},
      {"object", OJson{{"x", "y"}}},
  };
  struct Row {
    const char* key;
    const char* text;
  } rows[] = {
      {"plain", "x"},
      {"spaces", "x"},
      {"nbsp", "x"},
      {"unicode spaces", "x y"},
      {"zero width is not space", "\xE2\x80\x8Bx"},
      {"number", ""},
      {"bool", ""},
      {"null", ""},
      {"list", ""},
      {"object", ""},
      {"missing", ""},
  };
  for (const Row& r : rows) EXPECT_EQ(bodyText(body, r.key), r.text) << r.key;
}

TEST(Frame, JsonOutEscapesAndEndsWithLineFeed) {
  // Through a real reply: the state's "site" carries the characters to escape.
  AppOptions o;
  o.siteBase = "https://a<b>&c";
  test::ServedApp t(o);
  auto reply = t.call("GET", "/api/state");
  ASSERT_TRUE(reply.has_value());
  EXPECT_NE(reply->body.find(R"("site":"https://a\u003cb\u003e\u0026c")"), std::string::npos)
      << reply->body;
  EXPECT_EQ(reply->body.back(), '\n');
  // The first line feed is also the last byte, so the JSON itself stands on one line.
  EXPECT_EQ(reply->body.find('\n'), reply->body.size() - 1);
  EXPECT_EQ(reply->header("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(reply->header("Cache-Control"), "no-store");
}

}  // namespace
}  // namespace murn
