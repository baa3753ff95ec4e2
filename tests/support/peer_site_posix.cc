/*
 * Answers HTTP requests with blocking Asio calls, on one accepting thread and one thread per
 * connection. start opens the listening socket on the caller's thread, so errors come back as a
 * Result, clients can connect once it returns, and the socket belongs to that thread's namespace.
 * The destructor depends on its order: set `stopping`, wake and join the acceptor, shut the
 * connections down, then join the workers.
 */
#include "support/peer_site.h"

#include <sys/socket.h>

#include <atomic>
#include <list>
#include <mutex>
#include <thread>
#include <utility>  // Boost.Asio 1.81 uses std::exchange without including it

#include <boost/asio.hpp>

namespace murn::test {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;

struct PeerSite::Impl {
  // Declared first and so destroyed last, after the acceptor and sockets that refer to it. It is
  // never run, as the calls here block.
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::atomic<bool> stopping = false;
  std::atomic<int> answered = 0;
  std::map<std::string, std::string> pages;
  std::thread acceptThread;
  std::mutex mu;  // guards open and workers
  // Shared with the workers, so that the destructor can shut down a socket on which one is
  // blocked.
  std::list<std::shared_ptr<tcp::socket>> open;
  std::list<std::thread> workers;

  void serve(const std::shared_ptr<tcp::socket>& s) {
    error_code ec;
    asio::streambuf request;
    asio::read_until(*s, request, "\r\n\r\n", ec);
    // A connection that ends before the blank line gets no answer and is not counted.
    if (ec) return;
    std::string head(asio::buffers_begin(request.data()), asio::buffers_end(request.data()));
    // In "GET /bytes/5 HTTP/1.1" the blanks are at 3 and 12, so 12 - 3 - 1 = 8 characters are
    // taken from 4: "/bytes/5".
    std::string target;
    if (size_t sp = head.find(' '); sp != std::string::npos)
      target = head.substr(sp + 1, head.find(' ', sp + 1) - sp - 1);
    ++answered;
    if (target.starts_with("/bytes/")) {
      // The "0" in front makes a bare "/bytes/" mean 0 bytes instead of throwing; reading stops at
      // the first non-digit.
      uint64_t n = std::stoull("0" + target.substr(7));
      std::string header =
          "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
          "Content-Length: " +
          std::to_string(n) + "\r\nConnection: close\r\n\r\n";
      asio::write(*s, asio::buffer(header), ec);
      std::string piece(256 * 1024, 'x');
      // One buffer is sent again and again: 300000 bytes go out as 262144 and 37856. A failed
      // write or a stopping site ends the download early.
      while (n > 0 && !ec && !stopping) {
        size_t k = n < piece.size() ? size_t(n) : piece.size();
        asio::write(*s, asio::buffer(piece.data(), k), ec);
        n -= k;
      }
    } else {
      auto page = pages.find(target);
      std::string body =
          page != pages.end() ? page->second : s->remote_endpoint(ec).address().to_string();
      std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " +
                          std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
      asio::write(*s, asio::buffer(reply), ec);
    }
    // Closes only the sending half, so the client reads the answer to its end and then sees the
    // end of the stream.
    s->shutdown(tcp::socket::shutdown_send, ec);
  }

  void acceptLoop() {
    for (;;) {
      auto socket = std::make_shared<tcp::socket>(io);
      error_code ec;
      acceptor.accept(*socket, ec);
      // Tested before `ec`: the destructor sets the flag and then makes accept fail, while other
      // errors only lead to the next accept.
      if (stopping) return;
      if (ec) continue;
      // Socket and thread are added under one lock, so the destructor finds both or neither.
      std::lock_guard lock(mu);
      open.push_back(socket);
      workers.emplace_back([this, socket] { serve(socket); });
    }
  }
};

Result<std::unique_ptr<PeerSite>> PeerSite::start(const std::string& address, int port,
                                                  std::map<std::string, std::string> pages) {
  auto impl = std::make_unique<Impl>();
  impl->pages = std::move(pages);
  error_code ec;
  tcp::endpoint ep(asio::ip::make_address(address, ec), static_cast<unsigned short>(port));
  if (ec) return fail("site address " + address + ": " + ec.message());
  impl->acceptor.open(ep.protocol(), ec);
  // Has to come before bind; it lets a port be taken again while old connections on it linger in
  // TIME_WAIT.
  if (!ec) impl->acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) impl->acceptor.bind(ep, ec);
  if (!ec) impl->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return fail("site on " + address + ":" + std::to_string(port) + ": " + ec.message());
  // Moving the unique_ptr below leaves the Impl where it is, so the thread's pointer stays valid
  // until the destructor has joined it.
  Impl* raw = impl.get();
  impl->acceptThread = std::thread([raw] { raw->acceptLoop(); });
  return std::unique_ptr<PeerSite>(new PeerSite(std::move(impl)));
}

PeerSite::PeerSite(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

PeerSite::~PeerSite() {
  impl_->stopping = true;
  // Wakes the blocking accept from any thread, whatever namespace that thread is in.
  ::shutdown(impl_->acceptor.native_handle(), SHUT_RDWR);
  // After this join no socket or worker can be added, so the lists below are complete.
  impl_->acceptThread.join();
  std::list<std::thread> workers;
  {
    std::lock_guard lock(impl_->mu);
    error_code ec;
    // Ends reads and writes that workers are blocked in; without it the joins could wait on an
    // idle client.
    for (auto& s : impl_->open) s->shutdown(tcp::socket::shutdown_both, ec);
    workers.swap(impl_->workers);
  }
  for (std::thread& t : workers) t.join();
}

int PeerSite::requests() const {
  return impl_->answered;
}

}  // namespace murn::test
