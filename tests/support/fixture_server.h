// An HTTP/1.1 server for tests on 127.0.0.1 at a random port. Routes are lambdas keyed by the
// path of the request target (query left out); each request runs on a thread of its own, and
// every connection is closed after one answer. A reply can wait, never answer, stream a large
// body, redirect and set any header (cookies included). The destructor stops the server, wakes
// every waiting reply and joins all threads.
//
//   FixtureServer srv;
//   srv.route("/sub", [](const FixtureRequest& r) { return FixtureReply::text("vless://…"); });
//   client.get(srv.url("/sub"));
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace murn::test {

struct FixtureRequest {
  std::string method;
  std::string target;  // as sent: "/path?q" or, through a proxy, "http://host/path"
  std::string path;    // target without query ("/path"; for an absolute target its path part)
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // First value of a header, name without case; "" when absent.
  std::string header(std::string_view name) const;
};

struct FixtureReply {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::chrono::milliseconds delay{0};  // wait this long before answering
  bool hang = false;                   // never answer; the connection stays open until shutdown
  // When set, the body is `streamBytes` bytes of 'x' written in 64 KiB pieces with
  // `pieceDelay` between them, announced with Content-Length unless `chunked`.
  uint64_t streamBytes = 0;
  std::chrono::milliseconds pieceDelay{0};
  bool chunked = false;
  // The body breaks off: this many bytes more are announced (Content-Length) than are sent, or a
  // chunked body ends without its last chunk, and the connection is closed.
  uint64_t missing = 0;

  static FixtureReply text(std::string body, int status = 200);
  static FixtureReply json(std::string body, int status = 200);
  static FixtureReply redirect(std::string location, int status = 302);
  FixtureReply& with(std::string name, std::string value);
};

class FixtureServer {
 public:
  using Handler = std::function<FixtureReply(const FixtureRequest&)>;

  FixtureServer();  // listening when it returns
  ~FixtureServer();
  FixtureServer(const FixtureServer&) = delete;
  FixtureServer& operator=(const FixtureServer&) = delete;

  // Registers (or replaces) the handler of one path. Thread-safe.
  void route(std::string path, Handler handler);
  // Handler for every path without a route; the default answers 404.
  void fallback(Handler handler);

  int port() const;
  std::string origin() const;                    // "http://127.0.0.1:PORT"
  std::string url(std::string_view path) const;  // origin() + path
  int hits() const;                              // requests received so far

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace murn::test
