/*
 * Serves one fixed HTTP reply over TLS with blocking Boost.Asio calls; the io_context is never
 * run. start prepares the context and the listening socket, then hands over to an accept thread,
 * which gives each connection a worker thread running serve. The sockets and workers are listed
 * under a mutex so that the destructor can unblock and join them all.
 */
#include "support/tls_server.h"

#include <atomic>
#include <list>
#include <mutex>
#include <thread>
#include <utility>  // Boost.Asio 1.81 uses std::exchange without including it

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>

namespace murn::test {

namespace asio = boost::asio;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using boost::system::error_code;

struct TlsServer::Impl {
  asio::io_context io;
  ssl::context tls{ssl::context::tls_server};
  tcp::acceptor acceptor{io};
  std::string page;
  std::string redirect;
  std::atomic<int> handshakes = 0;
  std::atomic<int> connections = 0;
  std::atomic<bool> stopping = false;
  std::thread acceptThread;
  std::mutex mu;  // guards open and workers
  std::list<std::shared_ptr<tcp::socket>> open;
  std::list<std::thread> workers;

  void serve(std::shared_ptr<tcp::socket> raw) {
    // The stream only refers to the socket. The shared pointer keeps the socket alive for this
    // thread, while the copy in open lets the destructor shut it down under a blocked handshake or
    // read.
    ssl::stream<tcp::socket&> stream(*raw, tls);
    error_code ec;
    stream.handshake(ssl::stream_base::server, ec);
    if (ec) return;
    ++handshakes;
    asio::streambuf request;
    // Reads to the blank line that ends the request head; the request itself is not looked at, so
    // every path gets the same reply.
    asio::read_until(stream, request, "\r\n\r\n", ec);
    if (ec) return;
    std::string reply =
        redirect.empty() ? "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
                               std::to_string(page.size()) + "\r\nConnection: close\r\n\r\n" + page
                         : "HTTP/1.1 302 Found\r\nLocation: " + redirect +
                               "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    asio::write(stream, asio::buffer(reply), ec);
    stream.shutdown(ec);
  }

  void acceptLoop() {
    for (;;) {
      auto socket = std::make_shared<tcp::socket>(io);
      error_code ec;
      acceptor.accept(*socket, ec);
      // Tested before anything is counted or stored, so the destructor's wake-up connection does
      // not show in connections and gets no worker.
      if (stopping) return;
      if (ec) continue;
      ++connections;
      std::lock_guard lock(mu);
      open.push_back(socket);
      workers.emplace_back([this, socket] { serve(socket); });
    }
  }
};

Result<std::unique_ptr<TlsServer>> TlsServer::start(const std::string& keyPem,
                                                    const std::string& certPem, std::string page,
                                                    std::string redirect) {
  auto impl = std::make_unique<Impl>();
  impl->page = std::move(page);
  impl->redirect = std::move(redirect);
  error_code ec;
  impl->tls.set_options(ssl::context::no_sslv2 | ssl::context::no_sslv3 | ssl::context::no_tlsv1 |
                            ssl::context::no_tlsv1_1,
                        ec);
  impl->tls.use_certificate_chain(asio::buffer(certPem), ec);
  if (ec) return fail("TLS fixture certificate: " + ec.message());
  // The key is loaded after the certificate so that OpenSSL can compare the two and refuse a key
  // that does not belong to it.
  impl->tls.use_private_key(asio::buffer(keyPem), ssl::context::pem, ec);
  if (ec) return fail("TLS fixture key: " + ec.message());
  tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), 0);
  impl->acceptor.open(ep.protocol(), ec);
  if (!ec) impl->acceptor.bind(ep, ec);
  if (!ec) impl->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return fail("TLS fixture listen: " + ec.message());
  // The thread keeps the address of the Impl itself, which stays the same when the unique_ptr
  // moves into the TlsServer. The socket is already listening, so a client may connect before the
  // thread reaches accept.
  Impl* raw = impl.get();
  impl->acceptThread = std::thread([raw] { raw->acceptLoop(); });
  return std::unique_ptr<TlsServer>(new TlsServer(std::move(impl)));
}

TlsServer::TlsServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

TlsServer::~TlsServer() {
  // Set before the wake-up connection, or the accept loop could take that for a client and block
  // again.
  impl_->stopping = true;
  error_code ec;
  {  // wake the blocking accept
    tcp::socket poke(impl_->io);
    poke.connect(impl_->acceptor.local_endpoint(), ec);
  }
  // Once this thread is gone, no socket or worker can be added, so the lists below are complete.
  impl_->acceptThread.join();
  std::list<std::thread> workers;
  {
    std::lock_guard lock(impl_->mu);
    for (auto& s : impl_->open) s->shutdown(tcp::socket::shutdown_both, ec);
    workers.swap(impl_->workers);
  }
  for (std::thread& t : workers) t.join();
}

int TlsServer::port() const {
  return impl_->acceptor.local_endpoint().port();
}

int TlsServer::handshakes() const {
  return impl_->handshakes;
}

int TlsServer::connections() const {
  return impl_->connections;
}

}  // namespace murn::test
