// A TCP port on 127.0.0.1 that no socket holds at the moment of asking: the system gives one to a
// socket bound to port 0, which is closed again at once. Another program may take it before the
// caller's own listener does (the core then fails to start and says so). Any thread; no state.
#pragma once

#include "util/result.h"

namespace murn {

// The port, or the system's error text.
[[nodiscard]] Result<int> freeLoopbackPort();

}  // namespace murn
