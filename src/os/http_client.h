// A small HTTP client: libcurl on Linux, WinHTTP on Windows. Each request has an overall time-out
// that covers connecting, redirects and the body; redirects follow the standard policy (at most
// 10), except that an https request never follows a redirect to plain http (libcurl: the request
// fails; WinHTTP: the redirect is the response); TLS certificates are verified. The standard proxy
// variables (HTTP_PROXY, HTTPS_PROXY, NO_PROXY, also in lower case; see util/proxy_env.h) are
// honoured and the Windows system proxy never is; a request may name a fixed proxy instead. The
// proxy chosen for the request's URL serves its whole redirect chain. Each HttpClient has its own
// in-memory cookie jar (on Windows one per proxy the client has used) and its own connection pool.
// One client is used by one thread at a time; separate clients are independent.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "util/result.h"

namespace murn {

struct HttpResponse;

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::chrono::milliseconds timeout{30000};
  // A transfer that makes no progress for this long fails (connecting, waiting for the answer,
  // the body), however much of `timeout` is left; 0 = no such limit. Measured to about a second
  // (libcurl reports progress once a second when nothing moves).
  std::chrono::milliseconds stallLimit{0};
  // The body may not be longer than this; a longer one fails the request.
  uint64_t maxBody = 64ull << 20;
  // "host:port" of an HTTP proxy to use instead of the environment's; "" = environment.
  std::string proxy;
  // Straight to the host: neither `proxy` nor the environment's proxy variables.
  bool direct = false;
  // Called once with the final answer's status, headers and finalURL (redirects already followed),
  // before any piece of its body. Returning false leaves the body unread: the connection is
  // dropped and send() returns that response, body empty, without an error, so an answer the
  // caller will not use (an error page) is judged by its status alone. A failure while the body
  // is read after this returned true is still an error of send(); a caller that must tell it from
  // a request that got no answer remembers that this was called.
  std::function<bool(const HttpResponse& head)> onHead;
  // Called for each piece of the body as it arrives, with the bytes received so far and the
  // announced length (-1 when not announced). When set, the body is handed only to this callback
  // and HttpResponse::body stays empty. Returning false stops reading: the connection is dropped
  // and send() returns the response (status, headers) without an error, so a caller that stops
  // early must remember that it did.
  std::function<bool(std::string_view piece, int64_t received, int64_t total)> onChunk;
};

struct HttpResponse {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // names as received
  std::string body;
  std::string finalURL;

  // The first value of a header, names compared without case; "" when absent.
  std::string header(std::string_view name) const;
};

class HttpClient {
 public:
  HttpClient();
  ~HttpClient();
  HttpClient(HttpClient&&) noexcept;
  HttpClient& operator=(HttpClient&&) noexcept;

  // Any HTTP status is a response; only transport failures (name lookup, connect, TLS, time-out,
  // body limit) are errors, whose text is the client library's description.
  [[nodiscard]] Result<HttpResponse> send(const HttpRequest& req);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// The proxy `req` goes through, as "host:port" or "" for a direct connection: none for a `direct`
// request, its own when it names one, else the one the proxy variables of the environment name for
// its URL (the upper-case variable when set and not empty, else the lower-case one). Both clients
// ask here on every send().
std::string requestProxy(const HttpRequest& req);

// The name of the environment variable requestProxy reads for `req` ("HTTPS_PROXY" or
// "https_proxy" for an https URL, "HTTP_PROXY" or "http_proxy" otherwise, whichever it took); ""
// when the request names its own proxy or goes direct.
std::string requestProxyVariable(const HttpRequest& req);

}  // namespace murn
