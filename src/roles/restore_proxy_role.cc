/*
 * Repairs the user's proxy without creating an App or server.
 */
#include "desktop/system_proxy.h"
#include "roles/roles.h"

namespace murn {

void restoreProxyMain() {
  recoverProxy();
}

}  // namespace murn
