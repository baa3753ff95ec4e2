#include "support/raw_conn.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

namespace murn::test {

namespace net = boost::asio;
using tcp = net::ip::tcp;
using boost::system::error_code;

struct RawConn::Impl {
  net::io_context ioc{1};
  tcp::socket sock{ioc};
};

RawConn::RawConn(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
RawConn::~RawConn() {
  close();
}

std::unique_ptr<RawConn> RawConn::open(int port) {
  auto impl = std::make_unique<Impl>();
  error_code ec;
  impl->sock.connect({net::ip::make_address_v4("127.0.0.1"), static_cast<unsigned short>(port)},
                     ec);
  if (ec) return nullptr;
  impl->sock.set_option(tcp::no_delay(true), ec);
  return std::unique_ptr<RawConn>(new RawConn(std::move(impl)));
}

bool RawConn::send(std::string_view bytes) {
  error_code ec;
  net::write(impl_->sock, net::buffer(bytes.data(), bytes.size()), ec);
  return !ec;
}

bool RawConn::readMore(milliseconds timeout) {
  if (peerClosed_ || !impl_->sock.is_open()) return false;
  char buf[8192];
  bool done = false;
  error_code result;
  size_t got = 0;
  // The handler writes to locals of this call, so the function must not return before it has run.
  impl_->sock.async_read_some(net::buffer(buf), [&](error_code ec, size_t n) {
    done = true;
    result = ec;
    got = n;
  });
  // A context that ran out of work stays stopped, and without the restart the next run would
  // return at once.
  impl_->ioc.restart();
  impl_->ioc.run_for(timeout);
  if (!done) {
    error_code ignored;
    // On timeout the read is cancelled and the context run once more, so that the handler finishes
    // while `buf` still exists.
    impl_->sock.cancel(ignored);
    impl_->ioc.restart();
    impl_->ioc.run();
  }
  received_.append(buf, got);
  // A cancelled read only means that time ran out; any other error, end of stream included, marks
  // the peer as closed.
  if (result && result != net::error::operation_aborted) peerClosed_ = true;
  return got > 0;
}

bool RawConn::readUntil(std::string_view marker, milliseconds timeout) {
  // One deadline for the whole call, as each readMore may return after a few bytes.
  auto deadline = std::chrono::steady_clock::now() + timeout;
  // The buffer is searched first, so a marker that has already arrived is found even with no time
  // left or after the peer closed.
  while (received_.find(marker) == std::string::npos) {
    auto left =
        std::chrono::duration_cast<milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || peerClosed_) return false;
    readMore(left);
  }
  return true;
}

bool RawConn::waitClosed(milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!peerClosed_) {
    auto left =
        std::chrono::duration_cast<milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    // Bytes that arrive while waiting are kept in received_.
    readMore(left);
  }
  return true;
}

void RawConn::close() {
  error_code ignored;
  if (impl_ && impl_->sock.is_open()) {
    impl_->sock.shutdown(tcp::socket::shutdown_both, ignored);
    impl_->sock.close(ignored);
  }
}

std::unique_ptr<EventReader> EventReader::open(int port, const std::string& target,
                                               const std::string& extraHeaders) {
  auto conn = RawConn::open(port);
  if (!conn) return nullptr;
  // Each line in `extraHeaders` must bring its own "\r\n", because the blank line that ends the
  // head follows directly.
  std::string req = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                    "\r\nAccept: text/event-stream\r\n" + extraHeaders + "\r\n";
  if (!conn->send(req)) return nullptr;
  auto r = std::unique_ptr<EventReader>(new EventReader);
  r->conn_ = std::move(conn);
  return r;
}

std::string EventReader::head(milliseconds timeout) {
  if (head_.empty() && conn_->readUntil("\r\n\r\n", timeout)) {
    size_t end = conn_->received().find("\r\n\r\n") + 4;
    head_ = conn_->received().substr(0, end);
    // Chunk parsing starts here, which is why next() asks for the head first.
    pos_ = end;
  }
  return head_;
}

std::optional<std::string> EventReader::next(milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  auto left = [&] {
    return std::chrono::duration_cast<milliseconds>(deadline - std::chrono::steady_clock::now());
  };
  if (head(timeout).empty()) return std::nullopt;
  for (;;) {
    // Move every complete chunk into body_. The last chunk may come in the same read as the
    // event before it, which is handed out first.
    std::string& in = conn_->received();
    bool ended = false;
    for (;;) {
      size_t eol = in.find("\r\n", pos_);
      if (eol == std::string::npos) break;
      // Sizes are hexadecimal. For "5\r\nabcde\r\n" at 0, eol is 1 and the chunk needs 1 + 2 + 5 +
      // 2 = 10 bytes, so pos_ moves to 10.
      size_t len = std::stoul(in.substr(pos_, eol - pos_), nullptr, 16);
      if (len == 0) {
        // pos_ stays on the last chunk, so later calls meet it again and report the end once the
        // buffered events are handed out.
        ended = true;
        break;
      }
      // An incomplete chunk is left in place and parsed anew after the next read.
      if (in.size() < eol + 2 + len + 2) break;
      body_ += in.substr(eol + 2, len);
      pos_ = eol + 2 + len + 2;
    }
    // Events need not match chunks: one may span several, and what follows the blank line waits in
    // body_ for the next call.
    size_t end = body_.find("\n\n");
    if (end != std::string::npos) {
      std::string event = body_.substr(0, end);
      body_.erase(0, end + 2);
      // Only a leading "data: " is cut, so "data: hi" gives "hi"; an event that starts otherwise
      // is returned whole.
      if (event.rfind("data: ", 0) == 0) event.erase(0, 6);
      return event;
    }
    if (ended) return std::nullopt;  // the stream ended
    if (left().count() <= 0 || conn_->peerClosed()) return std::nullopt;
    conn_->readMore(left());
  }
}

}  // namespace murn::test
