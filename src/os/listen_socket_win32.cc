/*
 * Sets one socket option and returns Winsock's error when that fails.
 */
#include "os/listen_socket.h"

#include "os/sys_error.h"
#include "os/win32_api.h"

namespace murn {

Status setListenOptions(uintptr_t nativeSocket) {
  BOOL on = TRUE;
  if (setsockopt(static_cast<SOCKET>(nativeSocket), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
                 reinterpret_cast<const char*>(&on), sizeof on) != 0) {
    // Winsock reports its errors through WSAGetLastError, not through errno.
    return std::unexpected(sysError(WSAGetLastError()));
  }
  return {};
}

}  // namespace murn
