#include "roles/instance_guards.h"

#include "desktop/system_proxy.h"
#include "os/crash_repair.h"
#include "os/end_request.h"
#include "os/paths.h"

namespace murn {

void guardInstance(App& app) {
  // First: the end request's thread is started with the crash repair's stack already.
  if (std::optional<std::string> exe = exePath()) onFatalErrorStart(*exe, {restoreProxyArg});
  onEndRequest([&app] { app.opts.shutdown(0); });
}

}  // namespace murn
