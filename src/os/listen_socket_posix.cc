/*
 * Makes one setsockopt call on the given descriptor and returns the system's error when it fails.
 */
#include "os/listen_socket.h"

#include <sys/socket.h>

#include "os/sys_error.h"

namespace murn {

Status setListenOptions(uintptr_t nativeSocket) {
  int on = 1;
  if (setsockopt(static_cast<int>(nativeSocket), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0)
    return std::unexpected(lastSysError());
  return {};
}

}  // namespace murn
