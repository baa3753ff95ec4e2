#include "support/fixture_server.h"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace murn::test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

bool sameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // std::tolower is undefined for negative values, which a plain char above 127 may be, hence
    // the casts.
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

std::string pathOf(std::string_view target) {
  if (size_t scheme = target.find("://"); scheme != std::string_view::npos) {
    size_t slash = target.find('/', scheme + 3);
    target = slash == std::string_view::npos ? "/" : target.substr(slash);
  }
  return std::string(target.substr(0, target.find('?')));
}

std::string reasonOf(int status) {
  auto r = http::obsolete_reason(static_cast<http::status>(status));
  return r.empty() ? "Status" : std::string(r);
}

}  // namespace

std::string FixtureRequest::header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    // The first header of that name wins; "" stands for absent as well as empty.
    if (sameName(k, name)) return v;
  }
  return "";
}

FixtureReply FixtureReply::text(std::string body, int status) {
  FixtureReply r;
  r.status = status;
  r.body = std::move(body);
  r.headers.emplace_back("Content-Type", "text/plain; charset=utf-8");
  return r;
}

FixtureReply FixtureReply::json(std::string body, int status) {
  FixtureReply r;
  r.status = status;
  r.body = std::move(body);
  r.headers.emplace_back("Content-Type", "application/json");
  return r;
}

FixtureReply FixtureReply::redirect(std::string location, int status) {
  FixtureReply r;
  r.status = status;
  r.headers.emplace_back("Location", std::move(location));
  return r;
}

FixtureReply& FixtureReply::with(std::string name, std::string value) {
  headers.emplace_back(std::move(name), std::move(value));
  return *this;
}

struct FixtureServer::Impl {
  asio::io_context io;
  tcp::acceptor acceptor{io};
  int port = 0;
  std::thread acceptThread;

  std::mutex mu;
  std::condition_variable stopped;
  bool stopping = false;
  std::map<std::string, Handler> routes;
  Handler fallback;
  std::vector<std::thread> workers;
  std::vector<std::shared_ptr<tcp::socket>> open;
  // Atomic, since workers raise it and tests read it without mu.
  std::atomic<int> hits{0};

  // Sleeps up to `d`; false when the server is stopping.
  bool wait(std::chrono::milliseconds d) {
    std::unique_lock lock(mu);
    return !stopped.wait_for(lock, d, [&] { return stopping; });
  }

  void acceptLoop() {
    while (true) {
      auto sock = std::make_shared<tcp::socket>(io);
      boost::system::error_code ec;
      acceptor.accept(*sock, ec);
      // Checked and added under one lock: either the destructor finds this socket in open, or the
      // loop sees stopping and returns.
      std::lock_guard lock(mu);
      if (stopping) return;
      if (ec) continue;
      open.push_back(sock);
      workers.emplace_back([this, sock] {
        serve(*sock);
        std::lock_guard l(mu);
        std::erase(open, sock);
      });
    }
  }

  void serve(tcp::socket& sock) {
    beast::flat_buffer buf;
    http::request_parser<http::string_body> parser;
    parser.body_limit(64u << 20);
    boost::system::error_code ec;
    http::read(sock, buf, parser, ec);
    // A broken request gets no answer and is not counted in hits.
    if (ec) return;
    auto& msg = parser.get();
    FixtureRequest req;
    req.method = std::string(msg.method_string());
    req.target = std::string(msg.target());
    req.path = pathOf(req.target);
    for (const auto& f : msg) req.headers.emplace_back(f.name_string(), f.value());
    req.body = msg.body();
    ++hits;

    Handler h;
    {
      std::lock_guard lock(mu);
      auto it = routes.find(req.path);
      // Copied, so the handler runs without the lock and may itself call route or take long.
      h = it != routes.end() ? it->second : fallback;
    }
    FixtureReply reply = h ? h(req) : FixtureReply::text("not found", 404);
    if (reply.hang) {
      wait(std::chrono::hours(24));
      return;
    }
    if (reply.delay.count() > 0 && !wait(reply.delay)) return;
    send(sock, reply);
    sock.shutdown(tcp::socket::shutdown_send, ec);
  }

  void send(tcp::socket& sock, const FixtureReply& reply) {
    boost::system::error_code ec;
    std::string head =
        "HTTP/1.1 " + std::to_string(reply.status) + " " + reasonOf(reply.status) + "\r\n";
    for (const auto& [k, v] : reply.headers) head += k + ": " + v + "\r\n";
    head += "Connection: close\r\n";
    // streamBytes replaces the body by that many "x"; chunked has an effect only then.
    bool streaming = reply.streamBytes > 0;
    if (streaming && reply.chunked) {
      head += "Transfer-Encoding: chunked\r\n";
    } else {
      // missing is added to the length but not sent, so the client still expects bytes when the
      // connection ends.
      head += "Content-Length: " +
              std::to_string((streaming ? reply.streamBytes : reply.body.size()) + reply.missing) +
              "\r\n";
    }
    head += "\r\n";
    if (!streaming) head += reply.body;
    asio::write(sock, asio::buffer(head), ec);
    if (ec || !streaming) return;
    const std::string piece(64 * 1024, 'x');
    uint64_t left = reply.streamBytes;
    while (left > 0) {
      size_t n = size_t(std::min<uint64_t>(left, piece.size()));
      std::string out = piece.substr(0, n);
      if (reply.chunked) {
        char size[32];
        // The chunk size is hexadecimal: a full piece of 65536 bytes is "10000".
        std::snprintf(size, sizeof size, "%zx\r\n", n);
        out = size + out + "\r\n";
      }
      asio::write(sock, asio::buffer(out), ec);
      if (ec) return;
      left -= n;
      if (left > 0 && reply.pieceDelay.count() > 0 && !wait(reply.pieceDelay)) return;
    }
    // Without the closing empty chunk the body counts as broken off; that is what missing means
    // for a chunked reply.
    if (reply.chunked && reply.missing == 0) {
      asio::write(sock, asio::buffer(std::string("0\r\n\r\n")), ec);
    }
  }
};

FixtureServer::FixtureServer() : impl_(std::make_unique<Impl>()) {
  tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), 0);
  impl_->acceptor.open(ep.protocol());
  impl_->acceptor.bind(ep);
  // Listening starts before the thread, so a client can connect as soon as the constructor
  // returns.
  impl_->acceptor.listen();
  impl_->port = impl_->acceptor.local_endpoint().port();
  impl_->acceptThread = std::thread([this] { impl_->acceptLoop(); });
}

FixtureServer::~FixtureServer() {
  {
    std::lock_guard lock(impl_->mu);
    // Set under mu so that a worker in wait cannot check the flag, miss the notice and sleep on.
    impl_->stopping = true;
  }
  impl_->stopped.notify_all();
  // Wake the blocking accept with a connection of our own.
  {
    boost::system::error_code ec;
    tcp::socket poke(impl_->io);
    poke.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), impl_->port), ec);
  }
  // Joined first: after this no socket or worker is added, so the loops below see them all.
  impl_->acceptThread.join();
  // Shutting a socket down wakes its worker's blocking read or write; the worker still uses the
  // socket object, so here it is not closed (a close racing the worker's read could even hit a
  // reused descriptor). Under Winsock a shutdown is not sure to wake a blocked receive: there the
  // socket is closed as well.
  {
    std::lock_guard lock(impl_->mu);
    for (auto& s : impl_->open) {
      boost::system::error_code ec;
      s->shutdown(tcp::socket::shutdown_both, ec);
#ifdef _WIN32
      s->close(ec);
#endif
    }
  }
  // Without mu, which each worker needs at its end to take its socket out of open.
  for (auto& t : impl_->workers) t.join();
}

void FixtureServer::route(std::string path, Handler handler) {
  std::lock_guard lock(impl_->mu);
  // Replaces a handler already set for the path; requests being served keep their copy.
  impl_->routes[std::move(path)] = std::move(handler);
}

void FixtureServer::fallback(Handler handler) {
  std::lock_guard lock(impl_->mu);
  impl_->fallback = std::move(handler);
}

int FixtureServer::port() const {
  return impl_->port;
}

std::string FixtureServer::origin() const {
  return "http://127.0.0.1:" + std::to_string(impl_->port);
}

std::string FixtureServer::url(std::string_view path) const {
  return origin() + std::string(path);
}

int FixtureServer::hits() const {
  return impl_->hits;
}

}  // namespace murn::test
