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

  // Starts reading lines in the background. `onLine` gets each complete line without its "\n" and
  // returns false to stop reading; `onEnd` runs once when reading fails (closed, broken, or the
  // link's last reference gone) and not at all when `onLine` stopped it. Both run on the link's
  // I/O thread, before the link's destructor returns; they must not hold the link themselves.
  void readLines(std::function<bool(std::string)> onLine, std::function<void()> onEnd);

  // Writes `line` + "\n" within `limit`; whether it was written (callers may ignore a failure).
  bool writeLine(const std::string& line, Ms limit);

  // Closes the connection; pending reads end with a failure.
  void close();

  ~LineLink();

  struct Impl;
  explicit LineLink(std::unique_ptr<Impl> impl);

 private:
  std::unique_ptr<Impl> impl_;
  friend class LineListener;
};

// A listener on 127.0.0.1 with a port the system picks, for exactly one connection: the first of a
// process of this program's own user or of the administrator the elevation made of the helper
// (peerIsSameUserOrAdmin, os/peer_user.h) that proves itself with a secret first line. A
// connection from another user's process is closed before anything is read; one that does not
// send the secret is closed after its first line. Neither takes the place of the peer that is
// awaited: the listener waits on until its deadline. The owner check alone cannot be trusted:
// a socket that its process has already closed (written to and closed at once) reads as owned by
// uid 0 on Linux, which passes for the administrator; the secret cannot be had that way.
// Exclusive on Windows (os/listen_socket.h).
class LineListener {
 public:
  [[nodiscard]] static Result<LineListener> open();
  LineListener(LineListener&&) noexcept;
  ~LineListener();

  // "127.0.0.1:PORT".
  std::string address() const;

  // Accepts connections until `limit` has passed or one sends `proof` as its first line (up to the
  // first line feed, or all it sent before it closed or `proofLimit` from its accept ran out;
  // white space around it trimmed). That connection is returned with its first line read; then,
  // or at the deadline, the listener stops listening. Failure: the deadline passed, with the kind
  // ErrorKind::unproven when some connection of the user came and sent something else.
  // Connections are taken one at a time: a peer that passes the owner check and holds its
  // connection open is the user's own or the administrator's program.
  [[nodiscard]] Result<std::shared_ptr<LineLink>> acceptOne(LineLink::Ms limit,
                                                            const std::string& proof,
                                                            LineLink::Ms proofLimit);

  void close();

  struct Impl;

 private:
  explicit LineListener(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace murn
