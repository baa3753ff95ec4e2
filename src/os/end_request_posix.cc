#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <thread>

#include "os/end_request.h"
#include "util/thread_start.h"

namespace murn {
namespace {

int wakeFd = -1;  // write end of the pipe, set before the handlers

extern "C" void onEndSignal(int) {
  int saved = errno;
  char b = 1;
  (void)!::write(wakeFd, &b, 1);  // a full pipe already holds a wake-up
  errno = saved;
}

}  // namespace

void onEndRequest(std::function<void()> end) {
  int p[2];
  if (::pipe2(p, O_CLOEXEC) != 0) return;
  ::fcntl(p[1], F_SETFL, O_NONBLOCK);
  wakeFd = p[1];
  startThread([readFd = p[0], end = std::move(end)] {
    for (;;) {
      char b;
      ssize_t n = ::read(readFd, &b, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      end();
    }
  }).detach();
  struct sigaction sa {};
  sa.sa_handler = onEndSignal;
  sa.sa_flags = SA_RESTART;
  sigemptyset(&sa.sa_mask);
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(sig, &sa, nullptr);
}

}  // namespace murn
