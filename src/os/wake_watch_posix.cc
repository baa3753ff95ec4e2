#include <fcntl.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <thread>

#include "os/sys_error.h"
#include "os/wake_burst.h"
#include "os/wake_watch.h"
#include "util/thread_start.h"

namespace murn {
namespace {

std::chrono::nanoseconds systemAsleep() {
  timespec boot{}, mono{};
  ::clock_gettime(CLOCK_BOOTTIME, &boot);
  ::clock_gettime(CLOCK_MONOTONIC, &mono);
  return std::chrono::seconds(boot.tv_sec - mono.tv_sec) +
         std::chrono::nanoseconds(boot.tv_nsec - mono.tv_nsec);
}

// Whether a netlink datagram tells of a link or an IPv4 address that came, went or changed.
bool tellsOfChange(const char* buf, ssize_t n) {
  for (auto* h = reinterpret_cast<const nlmsghdr*>(buf); NLMSG_OK(h, static_cast<unsigned>(n));
       h = NLMSG_NEXT(h, n)) {
    switch (h->nlmsg_type) {
      case RTM_NEWLINK:
      case RTM_DELLINK:
      case RTM_NEWADDR:
      case RTM_DELADDR:
        return true;
      default:
        break;
    }
  }
  return false;
}

}  // namespace

struct WakeWatch::Impl {
  WakeWatch::Options opts;
  int sock = -1;
  int wakeR = -1, wakeW = -1;  // a byte on this pipe ends the reader
  WakeBurst burst;
  std::thread reader;

  Impl(std::function<void(WakeEvent)> onEvent, WakeWatch::Options o, int s, int r, int w)
      : opts(std::move(o)), sock(s), wakeR(r), wakeW(w), burst(std::move(onEvent), opts.quiet) {
    reader = startThread([this] { read(); });
  }

  ~Impl() {
    char b = 1;
    (void)!::write(wakeW, &b, 1);
    if (reader.joinable()) reader.join();
    for (int fd : {sock, wakeR, wakeW}) ::close(fd);
  }

  void read() {
    std::chrono::nanoseconds slept = opts.asleep();
    pollfd fds[2] = {{sock, POLLIN, 0}, {wakeR, POLLIN, 0}};
    for (;;) {
      int ready = ::poll(fds, 2, static_cast<int>(opts.tick.count()));
      if (ready < 0 && errno != EINTR) return;
      if (fds[1].revents != 0) return;
      if (ready > 0 && (fds[0].revents & POLLIN) != 0) {
        alignas(nlmsghdr) char buf[16384];
        ssize_t n = ::recv(sock, buf, sizeof buf, MSG_DONTWAIT);
        // An overrun (ENOBUFS) lost messages: something changed all the same.
        if ((n > 0 && tellsOfChange(buf, n)) || (n < 0 && errno == ENOBUFS)) {
          burst.note(WakeEvent::networkChanged);
        }
      }
      std::chrono::nanoseconds now = opts.asleep();
      if (now - slept >= opts.sleepGap) burst.note(WakeEvent::resumed);
      slept = now;
    }
  }
};

WakeWatch::WakeWatch(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
WakeWatch::~WakeWatch() = default;

Result<std::unique_ptr<WakeWatch>> WakeWatch::start(std::function<void(WakeEvent)> onEvent,
                                                    Options opts) {
  if (!opts.asleep) opts.asleep = systemAsleep;
  int sock = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
  if (sock < 0) return std::unexpected(lastSysError());
  sockaddr_nl addr{};
  addr.nl_family = AF_NETLINK;
  addr.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR;
  int p[2];
  if (::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::pipe2(p, O_CLOEXEC) != 0) {
    Error e = lastSysError();
    ::close(sock);
    return std::unexpected(e);
  }
  return std::make_unique<WakeWatch>(
      std::make_unique<Impl>(std::move(onEvent), std::move(opts), sock, p[0], p[1]));
}

}  // namespace murn
