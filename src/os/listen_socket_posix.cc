#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "os/listen_socket.h"

namespace murn {

Status setListenOptions(uintptr_t nativeSocket) {
  int on = 1;
  if (setsockopt(static_cast<int>(nativeSocket), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
    int e = errno;
    return fail(std::strerror(e), e);
  }
  return {};
}

}  // namespace murn
