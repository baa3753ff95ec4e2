#include "core/line_link.h"

#include <boost/asio.hpp>
#include <future>
#include <optional>
#include <system_error>
#include <thread>

#include "os/listen_socket.h"
#include "os/peer_user.h"
#include "util/mutex.h"
#include "util/strings.h"
#include "util/thread_start.h"

namespace murn {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;

// A line is at most one core output line (1 MiB) plus its prefix.
constexpr size_t maxLine = 4 << 20;

// An object that starts its own I/O thread; the system's error when it has no thread to give.
template <class T>
Result<std::unique_ptr<T>> makeIo() {
  try {
    return std::make_unique<T>();
  } catch (const std::system_error& e) {
    return fail(e.code().message(), e.code().value());
  }
}

}  // namespace

struct LineLink::Impl {
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
  tcp::socket sock{io};
  asio::streambuf buf{maxLine};
  std::thread thread;
  Mutex writeMu;  // one line written at a time
  std::function<bool(std::string)> onLine;
  std::function<void()> onEnd;

  Impl() {
    thread = startThread([this] { io.run(); });
  }

  // Closes the socket on the I/O thread and lets the loop run dry rather than stopping it: a read
  // that the close aborts still has its handler run (onEnd among them) before the thread ends.
  // Every other operation was waited for by its caller, so nothing keeps the loop busy after that.
  ~Impl() {
    error_code ec;
    if (io.get_executor().running_in_this_thread()) {
      sock.close(ec);
    } else {
      asio::post(io, [this] {
        error_code ignored;
        sock.close(ignored);
      });
    }
    work.reset();
    if (thread.get_id() == std::this_thread::get_id()) {
      // The last reference went inside a callback: the loop cannot be waited for from here.
      io.stop();
      thread.detach();
    } else if (thread.joinable()) {
      thread.join();
    }
  }

  // Runs an asynchronous operation on the I/O thread and waits for it; when `limit` passes first,
  // the socket's operations are cancelled. `start` gets the completion handler to pass on.
  template <class Start>
  error_code withDeadline(Ms limit, Start start) {
    return withDeadline(limit, start, [this] {
      error_code ignored;
      sock.cancel(ignored);
    });
  }

  template <class Start, class Cancel>
  error_code withDeadline(Ms limit, Start start, Cancel cancel) {
    std::promise<error_code> done;
    auto result = done.get_future();
    auto timer = std::make_shared<asio::steady_timer>(io, limit);
    // Both handlers run on the I/O thread. A timer that expired just as the operation finished has
    // its handler queued already, where cancel() cannot reach it: the flag keeps it from cancelling
    // whatever the socket does next.
    auto finished = std::make_shared<bool>(false);
    asio::post(io, [&, timer, finished] {
      timer->async_wait([cancel, finished](error_code ec) {
        if (!ec && !*finished) cancel();
      });
      start([&done, timer, finished](error_code ec) {
        *finished = true;
        timer->cancel();
        done.set_value(ec);
      });
    });
    return result.get();
  }

  std::string takeLine(size_t n) {
    std::string line(asio::buffers_begin(buf.data()),
                     asio::buffers_begin(buf.data()) + static_cast<std::ptrdiff_t>(n));
    buf.consume(n);
    if (!line.empty() && line.back() == '\n') line.pop_back();
    return line;
  }

  // Reads up to the first line feed within `limit` and returns what arrived before it — also when
  // the time ran out or the peer closed first (then whatever text had arrived).
  std::string readFirstLine(Ms limit) {
    size_t got = 0;
    error_code ec = withDeadline(limit, [&](auto handler) {
      asio::async_read_until(sock, buf, '\n', [&got, handler](error_code e, size_t n) {
        got = n;
        handler(e);
      });
    });
    return takeLine(ec ? buf.size() : got);
  }

  void readNext() {
    asio::async_read_until(sock, buf, '\n', [this](error_code ec, size_t n) {
      if (ec) {
        if (onEnd) onEnd();
        return;
      }
      if (onLine(takeLine(n))) readNext();
    });
  }
};

LineLink::LineLink(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
LineLink::~LineLink() = default;

Result<std::shared_ptr<LineLink>> LineLink::connect(const std::string& address, Ms limit) {
  size_t colon = address.rfind(':');
  error_code ec;
  auto ip =
      asio::ip::make_address_v4(address.substr(0, colon == std::string::npos ? 0 : colon), ec);
  unsigned long port = 0;
  if (colon != std::string::npos) {
    try {
      port = std::stoul(address.substr(colon + 1));
    } catch (...) {
      port = 0;
    }
  }
  if (ec || port == 0 || port > 65535) return fail("неверный адрес: " + address);
  std::unique_ptr<Impl> impl = TRY(makeIo<Impl>());
  tcp::endpoint ep(ip, static_cast<unsigned short>(port));
  ec = impl->withDeadline(limit, [&](auto handler) { impl->sock.async_connect(ep, handler); });
  if (ec) return fail(ec.message(), ec.value());
  return std::make_shared<LineLink>(std::move(impl));
}

void LineLink::readLines(std::function<bool(std::string)> onLine, std::function<void()> onEnd) {
  // The I/O state, not the link: the start may run after the link's last reference went, and the
  // state lives until the loop has run dry.
  Impl* impl = impl_.get();
  asio::post(impl->io, [impl, onLine = std::move(onLine), onEnd = std::move(onEnd)]() mutable {
    impl->onLine = std::move(onLine);
    impl->onEnd = std::move(onEnd);
    impl->readNext();
  });
}

bool LineLink::writeLine(const std::string& line, Ms limit) {
  MutexLock lock(impl_->writeMu);
  std::string data = line + "\n";
  return !impl_->withDeadline(limit, [&](auto handler) {
    asio::async_write(impl_->sock, asio::buffer(data),
                      [handler](error_code e, size_t) { handler(e); });
  });
}

void LineLink::close() {
  std::promise<void> done;
  auto closed = done.get_future();
  asio::post(impl_->io, [this, &done] {
    error_code ignored;
    impl_->sock.shutdown(tcp::socket::shutdown_both, ignored);
    impl_->sock.close(ignored);
    done.set_value();
  });
  closed.wait();
}

struct LineListener::Impl {
  std::unique_ptr<LineLink::Impl> link = std::make_unique<LineLink::Impl>();
  std::optional<tcp::acceptor> acceptor{std::in_place, link->io};
};

LineListener::LineListener(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
LineListener::LineListener(LineListener&&) noexcept = default;
LineListener::~LineListener() {
  if (impl_) close();
}

Result<LineListener> LineListener::open() {
  std::unique_ptr<Impl> impl = TRY(makeIo<Impl>());
  error_code ec;
  tcp::endpoint ep(asio::ip::address_v4::loopback(), 0);
  impl->acceptor->open(ep.protocol(), ec);
  if (ec) return fail(ec.message(), ec.value());
  // Exclusive on Windows, like the control server: no other socket can bind the same address.
  TRY(setListenOptions(static_cast<uintptr_t>(impl->acceptor->native_handle())));
  impl->acceptor->bind(ep, ec);
  if (!ec) impl->acceptor->listen(1, ec);
  if (ec) return fail(ec.message(), ec.value());
  preparePeerCheck();
  return LineListener(std::move(impl));
}

std::string LineListener::address() const {
  error_code ec;
  auto ep = impl_->acceptor->local_endpoint(ec);
  return "127.0.0.1:" + std::to_string(ec ? 0 : ep.port());
}

Result<std::shared_ptr<LineLink>> LineListener::acceptOne(LineLink::Ms limit,
                                                          const std::string& proof,
                                                          LineLink::Ms proofLimit) {
  LineLink::Impl& link = *impl_->link;
  auto until = std::chrono::steady_clock::now() + limit;
  error_code ec;
  bool unproven = false;
  for (;;) {
    auto left = std::chrono::duration_cast<LineLink::Ms>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      ec = asio::error::timed_out;
      break;
    }
    ec = link.withDeadline(
        left, [&](auto handler) { impl_->acceptor->async_accept(link.sock, handler); },
        [this] {
          error_code ignored;
          impl_->acceptor->cancel(ignored);
        });
    if (ec) break;
    // Another user's process is closed before anything is read.
    if (peerIsSameUserOrAdmin(static_cast<uintptr_t>(link.sock.native_handle()))) {
      std::string line = link.readFirstLine(proofLimit);
      if (!trimSpace(proof).empty() && trimSpace(line) == trimSpace(proof)) break;
      unproven = true;
    }
    // The awaited peer may still come. No operation of the socket is pending, so it may be closed
    // from here; what the refused peer sent goes with it.
    error_code ignored;
    link.sock.close(ignored);
    link.buf.consume(link.buf.size());
  }
  close();
  if (ec) {
    Error e{ec.message(), ec.value()};
    if (unproven) e.kind = ErrorKind::unproven;
    return std::unexpected(e);
  }
  return std::make_shared<LineLink>(std::move(impl_->link));
}

void LineListener::close() {
  if (!impl_->link || !impl_->acceptor) return;
  std::promise<void> done;
  auto closed = done.get_future();
  // The acceptor lives on the link's I/O thread and goes away there, before the link can.
  asio::post(impl_->link->io, [this, &done] {
    error_code ignored;
    impl_->acceptor->close(ignored);
    impl_->acceptor.reset();
    done.set_value();
  });
  closed.wait();
}

}  // namespace murn
