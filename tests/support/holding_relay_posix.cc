/*
 * Passes TCP connections on with one accepting thread and two copying threads per connection, one
 * for each direction. start() binds the listener and runs acceptLoop(); for each client serve()
 * dials the target and starts both pump() loops. The threads follow two atomics, hold and
 * stopping, while mu guards the lists of sockets and threads. Listed descriptors are closed only
 * after the joins, so no pump works on a number given out again.
 */
#include "support/holding_relay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace murn::test {

struct HoldingRelay::Impl {
  std::string host;
  int targetPort = 0;
  int listener = -1;
  int port = 0;
  std::atomic<int64_t> hold{-1};
  std::atomic<bool> stopping{false};
  std::mutex mu;
  std::vector<int> sockets;
  std::vector<std::thread> threads;
  std::thread acceptor;

  // Copies `from` to `to` until either ends; with `limited`, at most hold bytes in all.
  void pump(int from, int to, bool limited) {
    int64_t sent = 0;
    char buf[16384];
    while (!stopping) {
      pollfd p{from, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      // Read anew in each round, so that a change reaches a connection already held.
      int64_t limit = hold.load();
      size_t room = sizeof buf;
      if (limited && limit >= 0) {
        // The waiting bytes stay unread in the socket, so poll returns at once in each round;
        // without the sleep this loop would spin.
        if (sent >= limit) {
          std::this_thread::sleep_for(std::chrono::milliseconds(50));  // held: nothing moves
          continue;
        }
        // Never reads more than may still go out: with hold 20000 and 16384 sent, room is 3616,
        // and the limit is met to the byte.
        room = std::min<size_t>(room, size_t(limit - sent));
      }
      ssize_t n = ::recv(from, buf, room, 0);
      if (n <= 0) break;
      if (::send(to, buf, size_t(n), MSG_NOSIGNAL) != n) break;
      sent += n;
    }
    ::shutdown(to, SHUT_WR);
  }

  void serve(int client) {
    int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(uint16_t(targetPort));
    ::inet_pton(AF_INET, host.c_str(), &to.sin_addr);
    if (server < 0 || ::connect(server, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
      if (server >= 0) ::close(server);
      return;
    }
    {
      std::lock_guard lock(mu);
      sockets.push_back(server);
      threads.emplace_back([this, client, server] { pump(client, server, false); });
      threads.emplace_back([this, client, server] { pump(server, client, true); });
    }
  }

  void acceptLoop() {
    while (!stopping) {
      pollfd p{listener, POLLIN, 0};
      // The 100 ms limit matters for stopping: the destructor joins this thread before it touches
      // the listener, so nothing else would wake an endless poll.
      if (::poll(&p, 1, 100) <= 0) continue;
      int c = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      {
        std::lock_guard lock(mu);
        sockets.push_back(c);
      }
      serve(c);
    }
  }
};

Result<std::unique_ptr<HoldingRelay>> HoldingRelay::start(const std::string& targetHost,
                                                          int targetPort, int64_t hold) {
  auto impl = std::make_unique<Impl>();
  impl->host = targetHost;
  impl->targetPort = targetPort;
  impl->hold = hold;
  impl->listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof at;
  // The port in `at` is 0, so the system picks a free one, and getsockname() writes it back into
  // `at`.
  if (impl->listener < 0 || ::bind(impl->listener, reinterpret_cast<sockaddr*>(&at), len) != 0 ||
      ::listen(impl->listener, 64) != 0 ||
      ::getsockname(impl->listener, reinterpret_cast<sockaddr*>(&at), &len) != 0) {
    return fail(std::string("relay: ") + std::strerror(errno));
  }
  impl->port = ntohs(at.sin_port);
  Impl* raw = impl.get();
  impl->acceptor = std::thread([raw] { raw->acceptLoop(); });
  return std::unique_ptr<HoldingRelay>(new HoldingRelay(std::move(impl)));
}

HoldingRelay::HoldingRelay(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

HoldingRelay::~HoldingRelay() {
  impl_->stopping = true;
  // The acceptor goes first: once it has ended, no socket or thread can be added to the lists used
  // below.
  impl_->acceptor.join();
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(impl_->mu);
    for (int s : impl_->sockets) ::shutdown(s, SHUT_RDWR);
    threads.swap(impl_->threads);
  }
  for (std::thread& t : threads) t.join();
  std::lock_guard lock(impl_->mu);
  for (int s : impl_->sockets) ::close(s);
  ::close(impl_->listener);
}

int HoldingRelay::port() const {
  return impl_->port;
}

void HoldingRelay::hold(int64_t bytes) {
  impl_->hold = bytes;
}

}  // namespace murn::test
