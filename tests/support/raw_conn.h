// Test helpers that talk to a server on 127.0.0.1 byte by byte: a raw TCP connection with
// deadlines, and a reader for an event stream (chunked transfer coding, "data: ...\n\n" events).
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace murn::test {

using std::chrono::milliseconds;

class RawConn {
 public:
  // nullptr when nothing accepts the connection.
  static std::unique_ptr<RawConn> open(int port);
  ~RawConn();

  bool send(std::string_view bytes);

  // Reads until `marker` appears in everything received so far, the peer closes or the time is
  // up; returns whether the marker is there.
  bool readUntil(std::string_view marker, milliseconds timeout);

  // Reads one piece of whatever arrives; false when nothing came in time or the peer closed.
  bool readMore(milliseconds timeout);

  // Reads until the peer closes; true when it did within the time.
  bool waitClosed(milliseconds timeout);

  // Everything received so far (what the readers above collect).
  std::string& received() { return received_; }
  bool peerClosed() const { return peerClosed_; }

  void close();

  struct Impl;

 private:
  explicit RawConn(std::unique_ptr<Impl> impl);

  std::unique_ptr<Impl> impl_;
  std::string received_;
  bool peerClosed_ = false;
};

// GET `target` as an event stream and read its events one by one.
class EventReader {
 public:
  // Sends the request with the given extra header lines ("Name: value\r\n" each); nullptr when
  // the connection fails.
  static std::unique_ptr<EventReader> open(int port, const std::string& target,
                                           const std::string& extraHeaders);

  // The reply's head ("HTTP/1.1 200 OK\r\n..."), read within `timeout`; "" when none came.
  std::string head(milliseconds timeout);

  // The data of the next event (the text after "data: "), or nullopt when none came in time or
  // the stream ended.
  std::optional<std::string> next(milliseconds timeout);

  void close() { conn_->close(); }
  RawConn& conn() { return *conn_; }

 private:
  std::unique_ptr<RawConn> conn_;
  std::string head_;
  std::string body_;  // de-chunked body not yet returned as events
  size_t pos_ = 0;    // parse position in conn_->received() after the head
};

}  // namespace murn::test
