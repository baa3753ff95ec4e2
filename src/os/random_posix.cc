/*
 * Fills the buffer by calling getrandom until no bytes remain; a zero length makes no call.
 */
#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "os/random.h"

namespace murn {

void randomBytes(void* out, size_t n) {
  auto* p = static_cast<unsigned char*>(out);
  while (n > 0) {
    ssize_t got = ::getrandom(p, n, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      std::fprintf(stderr, "fatal: the system random source failed: %s\n", std::strerror(errno));
      std::abort();
    }
    // A call may deliver less than asked, so the next one continues behind it.
    p += got;
    n -= static_cast<size_t>(got);
  }
}

}  // namespace murn
