// Options of the program's one listening socket, set after the socket is opened and before it is
// bound. They make single instance by the port reliable on both platforms:
//   Windows: SO_EXCLUSIVEADDRUSE, so no other socket can bind the same address, not even one that
//            sets SO_REUSEADDR (which would otherwise let two instances listen at once);
//   POSIX:   SO_REUSEADDR, which there only lets a new instance bind while connections of the
//            previous one linger in TIME_WAIT; a second listener on the address still fails.
// SO_REUSEADDR is never set on Windows. No state; any thread.
#pragma once

#include <cstdint>

#include "util/result.h"

namespace murn {

// `nativeSocket` is the socket's handle (SOCKET on Windows, a descriptor elsewhere).
// Error text: the operating system's.
[[nodiscard]] Status setListenOptions(uintptr_t nativeSocket);

}  // namespace murn
