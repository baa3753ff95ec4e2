// What keeps the user online when the running instance ends otherwise than through its own exit
// sequence: a request of the system to end it (the session ends; SIGTERM, SIGINT, SIGHUP) runs the
// exit sequence with code 0, and a fatal error starts the proxy repair role of this program,
// detached, before the process dies.
#pragma once

#include "app/app.h"

namespace murn {

// Installs both for the running instance, whose exit sequence is app.opts.shutdown. Once, from the
// main thread, before the instance touches the system proxy.
void guardInstance(App& app);

}  // namespace murn
