#include "http/http_server.h"

#include <algorithm>
#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <limits>
#include <map>
#include <optional>
#include <thread>

#include "os/listen_socket.h"
#include "os/peer_user.h"
#include "util/mutex.h"
#include "util/strings.h"
#include "util/thread_start.h"

namespace murn {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;
using beast::error_code;

constexpr auto headerTime = std::chrono::seconds(10);
// A kept-alive connection may wait this long for its next request; a request's body must arrive
// within this time from the end of its head.
constexpr auto idleTime = std::chrono::seconds(10);
constexpr auto bodyTime = std::chrono::seconds(10);
// Each write of a reply (its head, a body, a chunk of a stream) must be taken by the client within
// this time.
constexpr auto writeTime = std::chrono::seconds(10);
// Connections served at once.
constexpr size_t connLimit = 64;
// After a refusal, bytes that are already on their way are read off for this long before the
// close, so that the refusal reaches the client instead of a reset.
constexpr auto lingerTime = std::chrono::milliseconds(500);
constexpr size_t lingerLimit = 256 * 1024;
// Pause before the next accept when descriptors, threads or memory ran out.
constexpr auto exhaustedPause = std::chrono::milliseconds(20);
// When they ran out, the connections that have waited at least this long for a request are
// closed; younger ones (a client that has only just connected and is sending its request) stay.
constexpr auto shedAge = std::chrono::milliseconds(100);
constexpr size_t headerLimit = 64 * 1024;
// A body that no handler read is discarded up to this size; beyond it the connection is closed
// after the reply instead.
constexpr size_t discardLimit = 256 * 1024;

beast::string_view sv(std::string_view s) {
  return {s.data(), s.size()};
}

bool isExhaustion(const error_code& ec) {
  return ec == net::error::no_descriptors || ec == net::error::no_buffer_space ||
         ec == net::error::no_memory;
}

bool isTransientAcceptError(const error_code& ec) {
  return ec == net::error::connection_aborted || ec == net::error::no_descriptors ||
         ec == net::error::no_buffer_space || ec == net::error::no_memory ||
         ec == net::error::try_again || ec == net::error::interrupted ||
         ec == net::error::would_block;
}

class Connection;

}  // namespace

struct HttpServer::Impl {
  net::io_context ioc{1};
  tcp::acceptor acceptor{ioc};
  net::steady_timer retry{ioc};
  int port = 0;
  HttpHandler handler;

  Mutex mu;  // guards conns and stopping
  CondVar idle;
  // The open connections, each with the moment since when it waits for a request or the rest of
  // its head; nullopt while it handles a request.
  std::map<Connection*, std::optional<std::chrono::steady_clock::time_point>> conns GUARDED_BY(mu);
  bool stopping GUARDED_BY(mu) = false;

  void accept();
  void acceptLater();
  // Accepting starts, or starts again after the loop was left by something thrown on the accept
  // path, whether or not an accept was left queued then: what is queued ends, and one accept is
  // queued anew unless serving stopped. The loop's thread only.
  void resumeAccepting();
  void start(std::shared_ptr<net::io_context> cioc, tcp::socket sock);
  // Under mu: closes the connection that has waited longest for a request (or for the rest of its
  // head), or with `all` every connection that has waited at least shedAge; true when one was
  // closed.
  bool shedWaiting(bool all = false) REQUIRES(mu);
};

namespace {

// One accepted connection and its thread. Everything but abort() runs on that thread, which is
// also the only thread that runs the connection's io_context, so the socket is never touched from
// two threads at once.
class Connection final : public Request, public Response {
 public:
  Connection(HttpServer::Impl& srv, std::shared_ptr<net::io_context> ioc, tcp::socket sock)
      : srv_(srv),
        ioc_(std::move(ioc)),
        stream_(std::move(sock)),
        accepted_(std::chrono::steady_clock::now()) {}

  void run() {
    // A connection from another user's process is closed before anything is read.
    if (peerIsSameUser(static_cast<uintptr_t>(stream_.socket().native_handle()))) {
      for (bool first = true;; first = false) {
        if (!readHead(first)) break;
        srv_.handler(*this, *this);
        finish();
        if (failed_ || !keepAlive_ || stopping_) break;
      }
    }
    error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
    if (linger_ && !failed_) lingerRead();
    stream_.socket().close(ec);
  }

  // Any thread, under the server's lock: closes the socket on the connection's own thread, which
  // ends a read or write in progress; clientGone() answers yes from now on.
  void abort() {
    if (stopping_) return;
    stopping_ = true;
    net::post(*ioc_, [this] {
      error_code ec;
      stream_.socket().shutdown(tcp::socket::shutdown_both, ec);
      stream_.socket().close(ec);
    });
  }

  bool aborted() const { return stopping_; }

  // --- Request ---
  std::string header(std::string_view name) const override {
    const auto& h = parser_->get();
    auto it = h.find(sv(name));
    return it == h.end() ? std::string() : std::string(it->value());
  }

  std::string readBody(size_t limit) override {
    std::string out;
    auto& p = *parser_;
    if (failed_ || bodyBroken_ || p.is_done()) return out;
    sendContinue();
    char tmp[16 * 1024];
    while (!failed_ && !p.is_done() && out.size() < limit) {
      size_t want = std::min(sizeof tmp, limit - out.size());
      auto& body = p.get().body();
      body.data = tmp;
      body.size = want;
      body.more = true;
      error_code ec;
      stream_.expires_at(bodyDeadline_);
      http::async_read_some(stream_, buf_, p, [&](error_code e, size_t) { ec = e; });
      runIo();
      stream_.expires_never();
      out.append(tmp, want - p.get().body().size);
      if (ec == http::error::need_buffer) continue;
      if (ec) {
        bodyBroken_ = true;
        keepAlive_ = false;
        break;
      }
    }
    return out;
  }

  // --- Response ---
  void setHeader(std::string_view name, std::string_view value) override {
    if (!headSent_) res_.set(sv(name), sv(value));
  }

  void setStatus(int status) override {
    if (!headSent_) res_.result(static_cast<unsigned>(status));
  }

  bool write(std::string_view data) override {
    if (failed_) return false;
    if (!headSent_) {
      res_.body().append(data);
      return true;
    }
    return sendPiece(data);
  }

  bool flush() override {
    if (failed_) return false;
    if (headSent_) return true;
    discardBody();
    headSent_ = true;
    std::string pending = std::move(res_.body());
    res_.body().clear();
    if (version_ >= 11) {
      res_.chunked(true);
      chunked_ = true;
      res_.keep_alive(keepAlive_);
    } else {
      keepAlive_ = false;  // HTTP/1.0: the end of the stream is the end of the connection
      res_.keep_alive(false);
    }
    http::response_serializer<http::string_body> sr{res_};
    timedWrite([&](auto done) { http::async_write_header(stream_, sr, done); });
    if (!pending.empty()) sendPiece(pending);
    return !failed_;
  }

  bool clientGone() override {
    if (failed_ || stopping_) return true;
    if (buf_.size() > 0) return false;  // the client already sent more; it is still there
    auto& s = stream_.socket();
    error_code ec, ignored;
    s.non_blocking(true, ignored);
    char c;
    size_t n = s.receive(net::buffer(&c, 1), tcp::socket::message_peek, ec);
    s.non_blocking(false, ignored);
    if (ec == net::error::would_block || ec == net::error::try_again) return false;
    return ec || n == 0;
  }

  WaitEnd wait(Slot<Signal>& wake, std::chrono::steady_clock::time_point deadline) override {
    if (wake.poll()) return WaitEnd::signal;
    // A client that left already makes the watched socket readable at once; it is not looked at
    // beforehand.
    if (failed_ || stopping_) return WaitEnd::gone;
    net::steady_timer timer(*ioc_, deadline);
    bool due = false;
    bool readable = false;
    timer.async_wait([&](error_code) { due = true; });
    auto& s = stream_.socket();
    // Bytes the client sent already keep the socket readable: then it is not watched, and only
    // the deadline or a signal end the wait.
    bool watching = buf_.size() == 0;
    if (watching) s.async_wait(tcp::socket::wait_read, [&](error_code) { readable = true; });
    WaitEnd end = WaitEnd::deadline;
    ioc_->restart();
    // A signal stops the connection's loop from the signalling thread; the loop looks into the slot
    // then. Only this wait runs the loop until the waker is removed again. The slot is looked into
    // before every run, so a signal that came before the waker was set is not left waiting, and
    // one that comes after the look stops the run before or while it waits.
    wake.setWaker([ioc = ioc_] { ioc->stop(); });
    for (;;) {
      if (wake.poll()) {
        end = WaitEnd::signal;
        break;
      }
      ioc_->run_one();
      if (readable) {
        readable = false;
        watching = false;
        if (clientGone()) {
          end = WaitEnd::gone;
          break;
        }
      }
      if (due || stopping_) {
        end = stopping_ ? WaitEnd::gone : WaitEnd::deadline;
        break;
      }
      if (ioc_->stopped()) ioc_->restart();  // stopped by a signal: the look above takes it
    }
    // No stop() can come once the waker is gone; then the cancelled waits complete here, while the
    // variables they write still exist.
    wake.setWaker(nullptr);
    timer.cancel();
    if (watching) {
      error_code ec;
      s.cancel(ec);
    }
    runIo();
    return end;
  }

 private:
  // Runs the connection's io_context until the operations started on it are complete.
  void runIo() {
    ioc_->restart();
    ioc_->run();
  }

  // Reads the next request's head. A kept-alive connection may wait for the next request as long
  // as it likes; from its first byte on (or from the connection's start for the first request)
  // the head must be complete within 10 s.
  bool readHead(bool first) {
    parser_.emplace();
    parser_->header_limit(headerLimit);
    parser_->body_limit(std::numeric_limits<std::uint64_t>::max());
    setWaiting(true);
    error_code ec;
    if (!first && buf_.size() == 0) {
      size_t n = 0;
      stream_.expires_after(idleTime);
      stream_.async_read_some(buf_.prepare(4096), [&](error_code e, size_t k) {
        ec = e;
        n = k;
      });
      runIo();
      stream_.expires_never();
      if (ec || stopping_) return false;
      buf_.commit(n);
    }
    // The first head's 10 s count from the accept: the check of the peer's user is part of them.
    if (first) {
      stream_.expires_at(accepted_ + headerTime);
    } else {
      stream_.expires_after(headerTime);
    }
    http::async_read_header(stream_, buf_, *parser_, [&](error_code e, size_t) { ec = e; });
    runIo();
    stream_.expires_never();
    setWaiting(false);
    if (ec) {
      if (ec == http::error::header_limit) {
        refuse("431 Request Header Fields Too Large");
      } else if (ec.category() == http::make_error_code(http::error::bad_target).category() &&
                 ec != http::error::end_of_stream && ec != http::error::partial_message) {
        refuse("400 Bad Request");
      }
      return false;
    }
    if (stopping_) return false;

    const auto& h = parser_->get();
    auto hosts = h.equal_range(http::field::host);
    if (std::distance(hosts.first, hosts.second) > 1) {
      refuse("400 Bad Request: too many Host headers");
      return false;
    }
    method = std::string(h.method_string());
    target = std::string(h.target());
    std::string hostHeader = hosts.first == hosts.second ? "" : std::string(hosts.first->value());
    splitTarget(hostHeader);
    version_ = h.version();
    keepAlive_ = parser_->keep_alive();
    res_ = {};
    res_.version(version_);
    res_.result(http::status::ok);
    headSent_ = chunked_ = continueSent_ = bodyBroken_ = false;
    bodyDeadline_ = std::chrono::steady_clock::now() + bodyTime;
    return true;
  }

  void setWaiting(bool waiting) {
    MutexLock lock(srv_.mu);
    auto me = srv_.conns.find(this);
    if (me == srv_.conns.end()) return;
    if (waiting) {
      me->second = std::chrono::steady_clock::now();
    } else {
      me->second.reset();
    }
  }

  // After the send side is shut: reads off what the client still sends, for a short time, so that
  // closing does not reset the connection before the client has read the reply.
  void lingerRead() {
    auto& s = stream_.socket();
    auto until = std::chrono::steady_clock::now() + lingerTime;
    size_t total = 0;
    char tmp[16 * 1024];
    while (total < lingerLimit && std::chrono::steady_clock::now() < until && !stopping_) {
      error_code ec;
      size_t n = 0;
      stream_.expires_at(until);
      stream_.async_read_some(net::buffer(tmp), [&](error_code e, size_t k) {
        ec = e;
        n = k;
      });
      runIo();
      if (ec || !s.is_open()) break;
      total += n;
    }
    stream_.expires_never();
  }

  // Path, query and host from an origin-form ("/p?q") or absolute-form ("http://h/p?q") target.
  void splitTarget(const std::string& hostHeader) {
    std::string_view rest = target;
    host = hostHeader;
    bool absolute = false;
    if (!rest.empty() && rest.front() != '/') {
      size_t scheme = rest.find("://");
      if (scheme == std::string_view::npos) {
        rest = {};  // "*" or an authority alone: no path
      } else {
        absolute = true;
        size_t start = scheme + 3;
        size_t end = rest.find_first_of("/?", start);
        host = std::string(rest.substr(start, end - start));
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
      }
    }
    size_t q = rest.find('?');
    path = std::string(rest.substr(0, q));
    if (absolute && path.empty())
      path.assign(1, '/');  // (a literal here trips -Wrestrict of GCC 12)
    rawQuery = q == std::string_view::npos ? "" : std::string(rest.substr(q + 1));
  }

  // A raw error reply before any handler ran; the connection closes afterwards.
  void refuse(const std::string& text) {
    std::string status = text.substr(0, text.find(':'));
    std::string msg = "HTTP/1.1 " + status +
                      "\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n" +
                      text;
    writeRaw(msg);
    linger_ = true;
  }

  bool writeRaw(std::string_view data) {
    return timedWrite(
        [&](auto done) { net::async_write(stream_, net::buffer(data.data(), data.size()), done); });
  }

  // Runs the write that `start` begins (given the completion handler) within writeTime; false, and
  // the connection failed, when it did not finish. A write that the socket does not take at once
  // counts as waiting, like a connection idle between requests: a client that sends request after
  // request and never reads the replies holds its place no longer than an idle one, and is closed
  // to make room under the connection limit.
  template <class Start>
  bool timedWrite(Start start) {
    error_code ec;
    bool done = false;
    stream_.expires_after(writeTime);
    start([&](error_code e, size_t) {
      ec = e;
      done = true;
    });
    ioc_->restart();
    ioc_->poll();
    const bool blocked = !done;
    if (blocked) setWaiting(true);
    runIo();
    if (blocked) setWaiting(false);
    stream_.expires_never();
    if (ec) failed_ = true;
    return !failed_;
  }

  bool sendPiece(std::string_view data) {
    if (failed_) return false;
    if (data.empty()) return true;  // an empty chunk would end the body
    if (!chunked_) return writeRaw(data);
    return timedWrite([&](auto done) {
      net::async_write(stream_, http::make_chunk(net::buffer(data.data(), data.size())), done);
    });
  }

  void sendContinue() {
    if (continueSent_ || version_ < 11 || !equalsNoCase(header("Expect"), "100-continue")) return;
    continueSent_ = true;
    writeRaw("HTTP/1.1 100 Continue\r\n\r\n");
  }

  // Before the reply: what is left of the request body must be read off the connection, or the
  // next request would start in the middle of it.
  void discardBody() {
    auto& p = *parser_;
    if (failed_ || bodyBroken_ || p.is_done()) return;
    if (!continueSent_ && equalsNoCase(header("Expect"), "100-continue")) {
      keepAlive_ = false;  // the client waits for our word before it sends the body
      return;
    }
    size_t total = 0;
    while (!p.is_done() && !bodyBroken_ && !failed_ && total <= discardLimit) {
      total += readBody(16 * 1024).size();
    }
    if (!p.is_done()) keepAlive_ = false;
  }

  // After the handler: the reply that is still buffered, or the end of a streamed one.
  void finish() {
    if (failed_) return;
    if (headSent_) {
      if (chunked_) writeRaw("0\r\n\r\n");
      return;
    }
    if (res_.result_int() >= 400 && res_.result_int() < 500 && !parser_->is_done()) {
      // A refused, malformed or unknown request: answered at once, and its body is not waited
      // for; the connection ends with the reply.
      keepAlive_ = false;
      linger_ = true;
    } else {
      discardBody();
    }
    if (failed_) return;
    res_.keep_alive(keepAlive_ && !stopping_);
    res_.prepare_payload();
    http::response_serializer<http::string_body> sr{res_};
    timedWrite([&](auto done) {
      if (method == "HEAD") {
        http::async_write_header(stream_, sr, done);
      } else {
        http::async_write(stream_, sr, done);
      }
    });
  }

  HttpServer::Impl& srv_;
  std::shared_ptr<net::io_context> ioc_;
  beast::tcp_stream stream_;
  std::chrono::steady_clock::time_point accepted_;
  beast::flat_buffer buf_;
  std::optional<http::request_parser<http::buffer_body>> parser_;
  std::atomic<bool> stopping_{false};

  // The current request's reply.
  http::response<http::string_body> res_;
  unsigned version_ = 11;
  bool keepAlive_ = true;
  bool headSent_ = false;
  bool chunked_ = false;
  bool continueSent_ = false;
  bool bodyBroken_ = false;
  bool failed_ = false;  // the connection cannot be used any more
  bool linger_ = false;  // read off late bytes before closing (after a refusal)
  std::chrono::steady_clock::time_point bodyDeadline_;
};

}  // namespace

// Nothing here may end the process: when descriptors, threads or memory run out, the connection
// in hand is dropped (or the accept waits a moment), the connections that wait for a request are
// closed to make room, and serving goes on.
void HttpServer::Impl::accept() {
  std::shared_ptr<net::io_context> cioc;
  std::shared_ptr<tcp::socket> sock;
  try {
    cioc = std::make_shared<net::io_context>(1);
    sock = std::make_shared<tcp::socket>(*cioc);
  } catch (const std::exception&) {
    {
      MutexLock lock(mu);
      shedWaiting(true);
    }
    acceptLater();
    return;
  }
  acceptor.async_accept(*sock, [this, cioc, sock](error_code ec) {
    if (ec) {
      if (!acceptor.is_open()) return;  // stop(): serve() returns
      if (isTransientAcceptError(ec)) {
        // Out of descriptors or a connection reset while queued: try again shortly.
        if (isExhaustion(ec)) {
          MutexLock lock(mu);
          shedWaiting(true);
        }
        acceptLater();
      }
      return;  // any other failure ends serving
    }
    start(cioc, std::move(*sock));
    accept();
  });
}

void HttpServer::Impl::acceptLater() {
  retry.expires_after(exhaustedPause);
  retry.async_wait([this](error_code e) {
    if (!e && acceptor.is_open()) accept();
  });
}

void HttpServer::Impl::resumeAccepting() {
  error_code ec;
  acceptor.cancel(ec);
  retry.cancel();
  ioc.poll();     // the cancelled accept and wait end here, without accepting again
  ioc.restart();  // a loop left without work counts as stopped
  if (acceptor.is_open()) accept();
}

bool HttpServer::Impl::shedWaiting(bool all) {
  Connection* oldest = nullptr;
  std::chrono::steady_clock::time_point oldestSince;
  bool shed = false;
  auto young = std::chrono::steady_clock::now() - shedAge;
  for (auto& [c, since] : conns) {
    if (c->aborted() || !since) continue;
    if (all) {
      if (*since > young) continue;
      c->abort();
      shed = true;
    } else if (!oldest || *since < oldestSince) {
      oldest = c;
      oldestSince = *since;
    }
  }
  if (oldest) {
    oldest->abort();
    shed = true;
  }
  return shed;
}

void HttpServer::Impl::start(std::shared_ptr<net::io_context> cioc, tcp::socket sock) {
  std::shared_ptr<Connection> conn;
  try {
    conn = std::make_shared<Connection>(*this, std::move(cioc), std::move(sock));
  } catch (const std::exception&) {
    return;  // no memory: the socket closes with its last owner
  }
  {
    MutexLock lock(mu);
    if (stopping) return;
    size_t live = 0;
    for (auto& [c, since] : conns) live += c->aborted() ? 0 : 1;
    // At the limit, the connection that has waited longest for a request makes room; when every
    // connection is busy with a request, the new one is closed at once, without a thread.
    if (live >= connLimit && !shedWaiting()) return;
    conns.emplace(conn.get(), std::chrono::steady_clock::now());
  }
  try {
    startThread([this, conn]() mutable {
      try {
        conn->run();
      } catch (...) {
        // Out of memory in the middle of a request: this connection ends, the server goes on.
      }
      MutexLock lock(mu);
      conns.erase(conn.get());
      conn.reset();
      idle.notifyAll();
    }).detach();
  } catch (const std::exception&) {
    // No thread to be had: the connection is dropped, and those that wait make room.
    MutexLock lock(mu);
    conns.erase(conn.get());
    shedWaiting(true);
    idle.notifyAll();
  }
}

HttpServer::HttpServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

HttpServer::~HttpServer() {
  stop();
}

Result<std::unique_ptr<HttpServer>> HttpServer::listen(int port) {
  auto impl = std::make_unique<Impl>();
  auto& a = impl->acceptor;
  tcp::endpoint ep(net::ip::make_address_v4("127.0.0.1"), static_cast<unsigned short>(port));
  error_code ec;
  // Opened and bound by hand: the acceptor's endpoint constructor would set SO_REUSEADDR.
  if (a.open(ep.protocol(), ec)) return fail(ec.message(), ec.value());
  TRY(setListenOptions(static_cast<uintptr_t>(a.native_handle())));
  if (a.bind(ep, ec)) return fail(ec.message(), ec.value());
  if (a.listen(net::socket_base::max_listen_connections, ec)) return fail(ec.message(), ec.value());
  impl->port = a.local_endpoint(ec).port();
  if (ec) return fail(ec.message(), ec.value());
  preparePeerCheck();
  return std::unique_ptr<HttpServer>(new HttpServer(std::move(impl)));
}

int HttpServer::port() const {
  return impl_->port;
}

void HttpServer::serve(HttpHandler handler) {
  impl_->handler = std::move(handler);
  {
    MutexLock lock(impl_->mu);
    if (impl_->stopping) {
      // stop() came first: its close was posted to a loop that will not run.
      error_code ec;
      impl_->acceptor.close(ec);
      return;
    }
  }
  // Memory can run out in a handler of the accept path too (queueing the next accept, keeping a
  // new connection), and what it throws leaves the loop: that connection is lost, and after a
  // pause accepting goes on, as after any other exhaustion.
  bool resume = true;  // the first accept
  while (true) {
    try {
      if (resume) impl_->resumeAccepting();
      resume = false;
      impl_->ioc.run();
      return;
    } catch (const std::exception&) {
      resume = true;
      std::this_thread::sleep_for(exhaustedPause);
    }
  }
}

void HttpServer::stop() {
  {
    MutexLock lock(impl_->mu);
    if (!impl_->stopping) {
      impl_->stopping = true;
      for (auto& [c, since] : impl_->conns) c->abort();
    }
  }
  Impl* impl = impl_.get();
  net::post(impl->ioc, [impl] {
    error_code ec;
    impl->retry.cancel();
    impl->acceptor.close(ec);
  });
  MutexLock lock(impl_->mu);
  while (!impl_->conns.empty()) impl_->idle.wait(impl_->mu);
}

}  // namespace murn
