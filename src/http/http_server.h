// The loopback HTTP/1.1 server under the control server (Boost.Beast underneath, kept out of this
// header). It listens on 127.0.0.1 only, and the listening address is exclusive: a second
// listener on the same address fails, which is how the program knows that it already runs.
//
// Every connection is served in a thread of its own, so a handler may block (a refresh waits for
// the network, an event stream lives for hours). It holds against hostile local programs:
//   - only the program's own user is served: a connection from another user's process is closed
//     before anything is read from it (os/peer_user.h);
//   - at most 64 connections at once. At the limit, the connection that has waited longest for a
//     request (or for the rest of its head, or for the client to take a reply it does not read)
//     is closed to make room; when all 64 are busy with requests, a new connection is closed at
//     once, without a thread;
//   - a request's header lines must arrive within 10 s (from the connection's start for its first
//     request, from the first byte of each later request); a kept-alive connection that waits
//     more than 10 s for its next request is closed; a request's body must arrive within 10 s of
//     the end of its head; each write of a reply (a buffered reply, a streamed one's head and each
//     of its pieces) must be taken by the client within 10 s, or the connection is closed;
//   - a reply with a 4xx status to a request whose body was not read (a refusal, a malformed or
//     unknown request) is sent at once and the connection closed, without waiting for the body;
//   - when descriptors, threads or memory run out, the connection in hand is dropped, every
//     connection that waits for a request is closed to make room, and serving goes on: nothing on
//     the accept or connection path ends the process.
//
// Replies are buffered and sent with their length when the handler returns, unless the handler
// calls flush(): then the head goes out at once with chunked transfer coding and every later
// write is sent immediately (event streams). Kept-alive connections serve request after request.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "util/result.h"
#include "util/slot.h"

namespace murn {

// One request as a handler sees it. Owned by the connection's thread; valid while the handler runs.
class Request {
 public:
  virtual ~Request() = default;

  std::string method;    // as sent, letter case kept ("POST", "post", "OPTIONS")
  std::string target;    // the request target as sent
  std::string path;      // the target's path, not decoded: "/api/state"
  std::string rawQuery;  // after '?', not decoded; "" when none
  std::string host;      // the authority of an absolute-form target, else the Host header

  // The first value of a header (names compared without letter case); "" when absent.
  virtual std::string header(std::string_view name) const = 0;

  // Reads at most `limit` bytes of the body (fewer when the body is shorter) and returns them.
  // A second call continues where the first stopped. Answers "100 Continue" first when the client
  // asked for it. On a read error it returns what it has; the connection is then closed after the
  // reply. The whole body must arrive within 10 s of the end of the head. Bytes of the body that no
  // handler read are discarded before the next request (a 4xx reply closes the connection instead).
  virtual std::string readBody(size_t limit) = 0;
};

// The reply to one request. Owned by the connection's thread.
class Response {
 public:
  virtual ~Response() = default;

  // Sets (replaces) a header of the reply. Ignored once the head has been sent.
  virtual void setHeader(std::string_view name, std::string_view value) = 0;

  // The reply's status; 200 unless set. Ignored once the head has been sent.
  virtual void setStatus(int status) = 0;

  // Appends to the body. Before flush() the bytes are kept and sent when the handler returns;
  // after it they are sent at once as one chunk. False once the connection has failed.
  virtual bool write(std::string_view data) = 0;

  // Sends the head (chunked) and what was written so far. False once the connection has failed.
  virtual bool flush() = 0;

  // Whether the client has closed its side of the connection (or the server is stopping).
  // Looks at the socket without waiting.
  virtual bool clientGone() = 0;

  // How a wait() ended.
  enum class WaitEnd { deadline, signal, gone };

  // Waits for the first of: `deadline`, a signal in `wake` (taken), the client going away (or the
  // server stopping). The socket itself is watched, so the thread sleeps until one of them happens
  // and a departure is seen at once. Uses `wake`'s waker while it waits and removes it before it
  // returns.
  virtual WaitEnd wait(Slot<Signal>& wake, std::chrono::steady_clock::time_point deadline) = 0;
};

// Called on the connection's thread for each request. Whatever it does not set is defaulted:
// status 200, no body.
using HttpHandler = std::function<void(Response&, Request&)>;

class HttpServer {
 public:
  // Binds 127.0.0.1:port (0 = a free port the system picks) and listens. Fails, with the
  // operating system's text, when the address is taken, whatever options the other socket set.
  [[nodiscard]] static Result<std::unique_ptr<HttpServer>> listen(int port);

  ~HttpServer();  // stop()
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // The bound port.
  int port() const;

  // Accepts and serves connections, each in its own thread, until stop() is called or the
  // listener fails. Blocks the calling thread. Call once.
  void serve(HttpHandler handler);

  // Closes the listener and every connection, then waits for the connection threads to end
  // (handlers that are busy are waited for). Any thread but a connection's own; idempotent.
  void stop();

  struct Impl;

 private:
  explicit HttpServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace murn
