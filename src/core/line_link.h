// One loopback TCP connection that carries text lines, for the elevated helper's protocol. Each
// link runs its own I/O thread; every blocking call below has a deadline. Writes are serialised,
// so lines never interleave; any thread may write or close. Lines end in a single "\n".
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "util/result.h"

namespace murn {

class LineLink {
 public:
  using Ms = std::chrono::milliseconds;

  // Connects to "127.0.0.1:PORT" (any "host:port" with a numeric IPv4 host) within `limit`.
  [[nodiscard]] static Result<std::shared_ptr<LineLink>> connect(const std::string& address,
                                                                 Ms limit);

  // Reads up to the first line feed within `limit` and returns what arrived before it — also when
  // the time ran out or the peer closed first (then whatever text had arrived).
  std::string readFirstLine(Ms limit);

  // Starts reading lines in the background. `onLine` gets each complete line without its "\n" and
  // returns false to stop reading; `onEnd` runs once when reading fails (closed, broken, or the
  // link's last reference gone) and not at all when `onLine` stopped it. Both run on the link's
  // I/O thread, before the link's destructor returns; they must not hold the link themselves.
  void readLines(std::function<bool(std::string)> onLine, std::function<void()> onEnd);

  // Writes `line` + "\n" within `limit`; failures are ignored.
  void writeLine(const std::string& line, Ms limit);

  // Closes the connection; pending reads end with a failure.
  void close();

  ~LineLink();

  struct Impl;
  explicit LineLink(std::unique_ptr<Impl> impl);

 private:
  std::unique_ptr<Impl> impl_;
  friend class LineListener;
};

// A listener on 127.0.0.1 with a port the system picks, for exactly one connection of a process of
// this program's own user or of the administrator the elevation made of the helper
// (peerIsSameUserOrAdmin, os/peer_user.h): a connection from another user's process is closed
// before anything is read, and the listener waits on. Exclusive on Windows (os/listen_socket.h).
class LineListener {
 public:
  [[nodiscard]] static Result<LineListener> open();
  LineListener(LineListener&&) noexcept;
  ~LineListener();

  // "127.0.0.1:PORT".
  std::string address() const;

  // Accepts one connection within `limit`, then stops listening whatever the outcome.
  [[nodiscard]] Result<std::shared_ptr<LineLink>> acceptOne(LineLink::Ms limit);

  void close();

  struct Impl;

 private:
  explicit LineListener(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace murn
