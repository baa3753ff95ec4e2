// A tiny HTTP/1.1 client for the program's own loopback port: the hand-over of a second start,
// the quit request of the uninstaller and the port probes after it. Every call uses a fresh
// connection to 127.0.0.1, closes it before returning and never outlives its time-out, which
// covers connecting, sending and reading the whole reply (or only its head, when asked). No proxy
// is ever involved. Any thread; no state.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/result.h"

namespace murn {

struct LoopbackRequest {
  std::string method = "GET";
  std::string target = "/";
  // Sent as given, in this order. A "Host" header is added ("127.0.0.1:<port>") unless one is
  // given here; "Content-Length" is added for a non-empty body or a POST.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::chrono::milliseconds timeout{5000};
  // Ends the exchange once the reply's status line and headers are in: the body is not read and
  // the reply's body stays empty.
  bool headOnly = false;
};

struct LoopbackReply {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // names as received
  std::string body;

  // The first value of a header, names compared without letter case; "" when absent.
  std::string header(std::string_view name) const;
};

// Any HTTP reply is a result, whatever its status; refused connections, time-outs and replies
// that are not HTTP are errors with the socket library's text.
[[nodiscard]] Result<LoopbackReply> loopbackRequest(int port, const LoopbackRequest& req);

// Whether a TCP connection to 127.0.0.1:port is accepted within `timeout`; the connection is
// closed at once.
bool probePort(int port, std::chrono::milliseconds timeout);

}  // namespace murn
