/*
 * Runs HttpClient against FixtureServer instances on loopback, so that real sockets and the
 * platform's own HTTP library take part: WinHTTP on Windows, libcurl elsewhere. A test registers
 * routes that answer in a set way, sends requests made by get(), and checks both the result and
 * what the server saw. An HTTP status such as 404 or 500 is a successful result; an error stands
 * for an exchange that failed, such as a refused connection, a timeout or a body over its limit.
 * The proxy tests change environment variables through EnvGuard, and two of them also ask
 * requestProxy() or requestProxyVariable() for the choice without relying on a reply.
 */
#include "os/http_client.h"

#include <gtest/gtest.h>

#include <atomic>

#include "support/env_guard.h"
#include "support/fixture_server.h"
#include "util/proxy_env.h"
#include "version.h"

namespace murn {
namespace {

using test::FixtureReply;
using test::FixtureRequest;
using test::FixtureServer;
using namespace std::chrono_literals;

// A GET with a limit of 10 s, so a client that hangs fails its test instead of stopping the run.
// Tests change the returned request where they need more.
HttpRequest get(std::string url) {
  HttpRequest r;
  r.url = std::move(url);
  r.timeout = 10s;
  return r;
}

TEST(HttpClientTest, StatusCodesHeadersAndBody) {
  FixtureServer srv;
  for (int code : {200, 204, 404, 500}) {
    // The code is captured by value because the handler runs later, when the loop variable is
    // gone. A 204 reply must not have a body, hence the empty text.
    srv.route("/s" + std::to_string(code), [code](const FixtureRequest&) {
      return FixtureReply::text(code == 204 ? "" : "body " + std::to_string(code), code)
          .with("X-Thing", "v" + std::to_string(code));
    });
  }
  HttpClient client;
  for (int code : {200, 204, 404, 500}) {
    auto r = client.send(get(srv.url("/s" + std::to_string(code))));
    ASSERT_TRUE(r) << code << ": " << r.error().text;
    EXPECT_EQ(r->status, code);
    // The header was sent as "X-Thing", so this lookup also shows that letter case does not
    // matter.
    EXPECT_EQ(r->header("x-thing"), "v" + std::to_string(code)) << code;
    EXPECT_EQ(r->body, code == 204 ? "" : "body " + std::to_string(code)) << code;
  }
}

TEST(HttpClientTest, SendsMethodHeadersAndBody) {
  FixtureServer srv;
  // Filled in by the handler while the request is served and read after send() has returned, when
  // the handler is done with it.
  FixtureRequest seen;
  srv.route("/echo", [&](const FixtureRequest& r) {
    seen = r;
    return FixtureReply::json("{}");
  });
  HttpClient client;
  HttpRequest req = get(srv.url("/echo?x=1"));
  req.method = "POST";
  // The Cyrillic letter takes two bytes in UTF-8, so a length counted in characters would cut the
  // body short.
  req.body = R"({"a":"б"})";
  req.headers = {{"Content-Type", "application/json"}, {"User-Agent", userAgent}};
  auto r = client.send(req);
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(seen.method, "POST");
  // The route is registered without the query and still matches; the query itself arrives
  // unchanged in the target.
  EXPECT_EQ(seen.target, "/echo?x=1");
  EXPECT_EQ(seen.body, req.body);
  EXPECT_EQ(seen.header("content-type"), "application/json");
  EXPECT_EQ(seen.header("user-agent"), userAgent);
}

TEST(HttpClientTest, FollowsRedirectsUpToTen) {
  FixtureServer srv;
  // /hop/N redirects to /hop/N-1; /hop/0 answers.
  srv.fallback([&](const FixtureRequest& r) {
    if (!r.path.starts_with("/hop/")) return FixtureReply::text("nf", 404);
    // Skips the 5 characters of "/hop/" to reach the number.
    int n = std::atoi(r.path.c_str() + 5);
    if (n == 0) return FixtureReply::text("arrived");
    // Odd numbers answer 302 and even ones 301, so a chain goes through both kinds. The Location
    // is a bare path, which the client must resolve against the address it has just asked.
    return FixtureReply::redirect("/hop/" + std::to_string(n - 1), n % 2 ? 302 : 301);
  });
  HttpClient client;
  // From /hop/10 to /hop/0 there are exactly ten redirects, the most that are followed. finalURL
  // then names the address that gave the answer, not the one asked for.
  auto ok = client.send(get(srv.url("/hop/10")));
  ASSERT_TRUE(ok) << ok.error().text;
  EXPECT_EQ(ok->status, 200);
  EXPECT_EQ(ok->body, "arrived");
  EXPECT_EQ(ok->finalURL, srv.url("/hop/0"));

  auto tooMany = client.send(get(srv.url("/hop/11")));
  // Both ways of giving up are accepted, an error or a result that is not the final 200, because
  // HTTP libraries differ in what they do at the limit.
  EXPECT_FALSE(tooMany && tooMany->status == 200) << "eleven redirects were followed";
  if (!tooMany) {
    EXPECT_FALSE(tooMany.error().text.empty());
  }
}

// The timeout covers the whole exchange, body included. The first route sends no answer at all;
// the second keeps sending, with pauses of 200 ms. Each pause is shorter than the 700 ms allowed,
// so a limit on silence that started again with each piece would not end that request.
TEST(HttpClientTest, OverallTimeoutWithServerThatNeverAnswers) {
  FixtureServer srv;
  srv.route("/hang", [](const FixtureRequest&) {
    FixtureReply r;
    r.hang = true;
    return r;
  });
  srv.route("/slowbody", [](const FixtureRequest&) {
    FixtureReply r;
    r.streamBytes = 20 * 64 * 1024;
    r.pieceDelay = 200ms;
    return r;
  });
  HttpClient client;
  for (const char* path : {"/hang", "/slowbody"}) {
    HttpRequest req = get(srv.url(path));
    req.timeout = 700ms;
    auto r = client.send(req);
    ASSERT_FALSE(r) << path;
    EXPECT_FALSE(r.error().text.empty()) << path;
  }
}

// The limit is inclusive: a body of 1048576 bytes passes with maxBody 1048576 and fails with
// 1048575. Going over it is an error, so a caller does not take a shortened body for a whole one.
TEST(HttpClientTest, BodyLimit) {
  FixtureServer srv;
  srv.route("/big", [](const FixtureRequest&) {
    FixtureReply r;
    r.streamBytes = 1 << 20;
    return r;
  });
  HttpClient client;
  HttpRequest req = get(srv.url("/big"));
  req.maxBody = 1 << 20;
  auto fits = client.send(req);
  ASSERT_TRUE(fits) << fits.error().text;
  EXPECT_EQ(fits->body.size(), size_t(1) << 20);
  req.maxBody = (1 << 20) - 1;
  EXPECT_FALSE(client.send(req));
}

// With onChunk set, the pieces go to the callback and the body in the result stays empty. Both
// ways of framing a reply are tried, since a chunked one does not tell its size in advance.
TEST(HttpClientTest, ChunkProgressAndEarlyStop) {
  FixtureServer srv;
  for (bool chunked : {false, true}) {
    srv.route(chunked ? "/chunked" : "/sized", [chunked](const FixtureRequest&) {
      FixtureReply r;
      r.streamBytes = 300 * 1024;
      r.chunked = chunked;
      return r;
    });
  }
  HttpClient client;
  for (bool chunked : {false, true}) {
    HttpRequest req = get(srv.url(chunked ? "/chunked" : "/sized"));
    int64_t last = 0, sum = 0, total = 0;
    req.onChunk = [&](std::string_view piece, int64_t received, int64_t announced) {
      sum += int64_t(piece.size());
      // The received count already includes the piece being handed over.
      EXPECT_EQ(received, sum);
      // The count grows with each call, so the callback is not called with an empty piece.
      EXPECT_GT(received, last);
      last = received;
      total = announced;
      return true;
    };
    auto r = client.send(req);
    ASSERT_TRUE(r) << r.error().text;
    EXPECT_TRUE(r->body.empty());
    EXPECT_EQ(sum, 300 * 1024) << chunked;
    // An announced size of -1 means unknown, so progress shown to a user has to allow for a
    // missing total.
    EXPECT_EQ(total, chunked ? -1 : 300 * 1024) << chunked;

    int64_t kept = 0;
    req.onChunk = [&](std::string_view piece, int64_t, int64_t) {
      kept += int64_t(piece.size());
      // Returning false ends the transfer once at least 1000 bytes have come.
      return kept < 1000;
    };
    // A stop asked for by the callback is not a failure: the result still has its status. That
    // fewer than 307200 bytes were kept shows that the rest was not delivered.
    auto stopped = client.send(req);
    ASSERT_TRUE(stopped) << stopped.error().text;
    EXPECT_EQ(stopped->status, 200);
    EXPECT_LT(kept, 300 * 1024);
  }
}

// The caller sees the final answer's status and headers before any of its body, and may leave the
// body unread: an error page then costs nothing, however long it is or wherever it breaks off.
TEST(HttpClientTest, TheHeadComesBeforeTheBody) {
  FixtureServer srv;
  srv.route("/long", [](const FixtureRequest&) {
    FixtureReply r;
    r.status = 404;
    r.streamBytes = 8 << 20;
    r.headers = {{"X-Thing", "long"}};
    return r;
  });
  srv.route("/cut", [](const FixtureRequest&) {
    FixtureReply r = FixtureReply::text("<html>", 404).with("X-Thing", "cut");
    // The reply promises 990 bytes more than it sends and then breaks off, so reading it to the
    // end has to fail.
    r.missing = 990;
    return r;
  });
  srv.route("/moved", [](const FixtureRequest&) { return FixtureReply::redirect("/cut"); });
  srv.route("/okcut", [](const FixtureRequest&) {
    FixtureReply r = FixtureReply::text("partial").with("X-Thing", "okcut");
    r.missing = 990;
    return r;
  });
  HttpClient client;
  struct Case {
    const char* path;
    bool readBody;
    // The callbacks in the order expected. A head is written as its status and X-Thing, followed
    // by the path if a redirect led elsewhere: "head 404 cut /cut" for /moved. That a single head
    // appears there shows that the redirect's own head is not reported.
    std::vector<std::string> events;
    bool ok;  // send() succeeds
  } cases[] = {
      {"/long", false, {"head 404 long"}, true},
      {"/cut", false, {"head 404 cut"}, true},
      {"/moved", false, {"head 404 cut /cut"}, true},
      {"/long", true, {"head 404 long", "body"}, true},
      {"/okcut", true, {"head 200 okcut", "body"}, false},
  };
  for (const Case& c : cases) {
    std::vector<std::string> events;
    HttpRequest req = get(srv.url(c.path));
    req.onHead = [&](const HttpResponse& head) {
      std::string e = "head " + std::to_string(head.status) + " " + head.header("X-Thing");
      // Cutting off the origin leaves the path, so the expected text does not depend on the port.
      if (head.finalURL != srv.url(c.path)) e += " " + head.finalURL.substr(srv.origin().size());
      events.push_back(e);
      // False leaves the body unread, and send() then succeeds even for a reply that breaks off.
      return c.readBody;
    };
    req.onChunk = [&](std::string_view, int64_t, int64_t) {
      // A body comes in many pieces but is noted once. Reading back() relies on onHead having
      // added its entry before.
      if (events.back() != "body") events.push_back("body");
      return true;
    };
    auto r = client.send(req);
    EXPECT_EQ(events, c.events) << c.path << " " << c.readBody;
    ASSERT_EQ(bool(r), c.ok) << c.path << " " << c.readBody << ": "
                             << (r ? std::to_string(r->status) : r.error().text);
    if (r) {
      // The cases that succeed all end at a 404; the one 200 reply breaks off and gives an error.
      EXPECT_EQ(r->status, 404) << c.path;
    }
  }
}

TEST(HttpClientTest, CookiesStayWithinOneClient) {
  FixtureServer srv;
  srv.route("/set", [](const FixtureRequest&) {
    return FixtureReply::text("set").with("Set-Cookie", "sid=abc123; Path=/; HttpOnly");
  });
  srv.route("/check",
            [](const FixtureRequest& r) { return FixtureReply::text(r.header("Cookie")); });
  HttpClient first;
  ASSERT_TRUE(first.send(get(srv.url("/set"))));
  auto again = first.send(get(srv.url("/check")));
  ASSERT_TRUE(again);
  // Only the name and value go back to the server; attributes such as Path and HttpOnly are for
  // the client.
  EXPECT_EQ(again->body, "sid=abc123");

  // A new client starts without cookies, so two clients can hold separate sessions with one
  // server.
  HttpClient second;
  auto other = second.send(get(srv.url("/check")));
  ASSERT_TRUE(other);
  EXPECT_EQ(other->body, "");
}

// The cookie comes with the redirect reply itself, which the caller does not get to see. It has to
// be stored before the next request of the chain is sent, as a login that redirects depends on it.
TEST(HttpClientTest, CookieSetOnRedirectIsSentToTheTarget) {
  FixtureServer srv;
  srv.route("/login", [](const FixtureRequest&) {
    return FixtureReply::redirect("/me").with("Set-Cookie", "s=1; Path=/");
  });
  srv.route("/me", [](const FixtureRequest& r) { return FixtureReply::text(r.header("Cookie")); });
  HttpClient client;
  auto r = client.send(get(srv.url("/login")));
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(r->body, "s=1");
}

// A proxy stand-in: answers absolute-form requests itself and names what it was asked for.
void actAsProxy(FixtureServer& proxy) {
  proxy.fallback([](const FixtureRequest& r) {
    return FixtureReply::text("proxied " + r.method + " " + r.target);
  });
}

TEST(HttpClientTest, FixedProxy) {
  FixtureServer proxy;
  actAsProxy(proxy);
  HttpClient client;
  // Names under .invalid are reserved and do not resolve, so an answer can have come through the
  // proxy alone.
  HttpRequest req = get("http://origin.invalid:8080/path?q=1");
  req.proxy = "127.0.0.1:" + std::to_string(proxy.port());
  auto r = client.send(req);
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(r->body, "proxied GET http://origin.invalid:8080/path?q=1");
}

TEST(HttpClientTest, ProxyFromEnvironment) {
  FixtureServer proxy;
  actAsProxy(proxy);
  FixtureServer direct;
  direct.route("/x", [](const FixtureRequest&) { return FixtureReply::text("direct"); });
  // Lower case first: on Windows both spellings name one variable.
  test::EnvGuard env;
  env.set("http_proxy", "");
  env.set("no_proxy", "");
  env.set("HTTP_PROXY", "http://127.0.0.1:" + std::to_string(proxy.port()));
  env.set("NO_PROXY", "skip.invalid");
  // Created after the variables are set, so the test does not depend on whether they are read on
  // creation or on each request.
  HttpClient client;

  auto via = client.send(get("http://origin.invalid/x"));
  ASSERT_TRUE(via) << via.error().text;
  // WinHTTP names the default port in the absolute form, curl does not.
  EXPECT_TRUE(via->body == "proxied GET http://origin.invalid/x" ||
              via->body == "proxied GET http://origin.invalid:80/x")
      << via->body;

  // Loopback is never proxied.
  auto loop = client.send(get(direct.url("/x")));
  ASSERT_TRUE(loop) << loop.error().text;
  EXPECT_EQ(loop->body, "direct");

  // NO_PROXY sends the request directly, where the name does not resolve.
  HttpRequest skipped = get("http://skip.invalid/x");
  skipped.timeout = 5s;
  // The proxy would have answered this request with 200, so the failure shows that it was not
  // asked.
  EXPECT_FALSE(client.send(skipped));
  // One hit, from the first request: neither the loopback request nor the skipped one reached the
  // proxy.
  EXPECT_EQ(proxy.hits(), 1);
}

// Checks the choice by itself, with no request sent. In order of rank: direct rules out any proxy,
// then comes the request's own proxy, even for a host listed in NO_PROXY, and then the variable
// that matches the URL's scheme, unless NO_PROXY or a loopback address rules it out.
TEST(HttpClientTest, RequestProxyChoice) {
  test::EnvGuard env;
  for (const char* name :
       {"http_proxy", "https_proxy", "no_proxy", "HTTP_PROXY", "HTTPS_PROXY", "NO_PROXY"}) {
    // All six are emptied first, so that settings of the machine running the test cannot change
    // the outcome.
    env.set(name, "");
  }
  // Given with scheme and final slash, while HTTPS_PROXY below is bare; both come out as host and
  // port, here "hp:3128".
  env.set("HTTP_PROXY", "http://hp:3128/");
  env.set("HTTPS_PROXY", "hsp:8443");
  // The leading dot stands for the hosts under the name, such as x.skip.example.
  env.set("NO_PROXY", ".skip.example");
  struct Case {
    const char* name;
    std::string url, own, want;
    bool direct = false;
  } cases[] = {
      {"http from HTTP_PROXY", "http://a.example/", "", "hp:3128"},
      {"https from HTTPS_PROXY", "https://a.example/", "", "hsp:8443"},
      {"NO_PROXY", "https://x.skip.example/", "", ""},
      {"loopback", "http://127.0.0.1:17862/", "", ""},
      {"the request's own wins", "https://x.skip.example/", "own:1", "own:1"},
      {"direct: not the environment's", "https://a.example/", "", "", true},
      {"direct: not its own either", "http://a.example/", "own:1", "", true},
  };
  for (const Case& c : cases) {
    HttpRequest req = get(c.url);
    req.proxy = c.own;
    req.direct = c.direct;
    EXPECT_EQ(requestProxy(req), c.want) << c.name;
    if (c.direct) {
      EXPECT_EQ(requestProxyVariable(req), "") << c.name;
    }
  }
#ifndef _WIN32
  // The lower-case spelling counts where the upper-case one is empty; on Windows the two
  // spellings name one variable.
  env.set("HTTP_PROXY", "");
  env.set("http_proxy", "lower:1");
  EXPECT_EQ(requestProxy(get("http://a.example/")), "lower:1");
#endif
}

// A SOCKS or TLS proxy named by the environment is used (libcurl) or, where the client speaks to
// HTTP proxies only (WinHTTP), named to the user with the form that works; never gone around.
TEST(HttpClientTest, ProxyOfAnotherFormIsNeverGoneAround) {
  int dead;
  {
    // Takes a free port and gives it up at the end of the block, so that a connection to it is
    // refused.
    FixtureServer gone;
    dead = gone.port();
  }
  const std::string at = "127.0.0.1:" + std::to_string(dead);
  test::EnvGuard env;
  for (const char* name :
       {"http_proxy", "https_proxy", "no_proxy", "HTTP_PROXY", "HTTPS_PROXY", "NO_PROXY"}) {
    env.set(name, "");
  }
  env.set("HTTP_PROXY", "socks5://" + at);
  env.set("HTTPS_PROXY", "https://" + at + "/");
  struct Case {
    std::string url, variable, value;
  } cases[] = {
      {"http://origin.invalid/x", "HTTP_PROXY", "socks5://" + at},
      {"https://origin.invalid/x", "HTTPS_PROXY", "https://" + at + "/"},
  };
  HttpClient client;
  for (const Case& c : cases) {
    HttpRequest req = get(c.url);
    req.timeout = 5s;
    // Names the variable that the URL's scheme selects, for use in the message to the user.
    EXPECT_EQ(requestProxyVariable(req), c.variable) << c.url;
    auto r = client.send(req);
    ASSERT_FALSE(r) << c.url;
#ifdef _WIN32
    // The message repeats the variable's value as it was set, scheme and final slash included, so
    // the user can find it again.
    EXPECT_EQ(r.error().text, httpProxyOnlyText(c.variable, c.value)) << c.url;
    EXPECT_NE(r.error().text.find(c.variable + " адрес вида http://хост:порт"), std::string::npos)
        << r.error().text;
#endif
  }
}

TEST(HttpClientTest, TransportFailuresAreErrors) {
  int port;
  {
    FixtureServer gone;
    port = gone.port();
  }
  HttpClient client;
  auto r = client.send(get("http://127.0.0.1:" + std::to_string(port) + "/"));
  ASSERT_FALSE(r);
  EXPECT_FALSE(r.error().text.empty());
  // A scheme other than HTTP gives an error result like a failed connection, not an exception.
  EXPECT_FALSE(client.send(get("ftp://127.0.0.1/")));
}

}  // namespace
}  // namespace murn
