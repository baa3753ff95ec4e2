#include <winsock2.h>

#include <string>

#include "os/listen_socket.h"

namespace murn {

Status setListenOptions(uintptr_t nativeSocket) {
  BOOL on = TRUE;
  if (setsockopt(static_cast<SOCKET>(nativeSocket), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
                 reinterpret_cast<const char*>(&on), sizeof on) != 0) {
    int e = WSAGetLastError();
    return fail("setsockopt(SO_EXCLUSIVEADDRUSE) failed: " + std::to_string(e), e);
  }
  return {};
}

}  // namespace murn
