// The Linux substitute: Edge, Chrome or Chromium found on PATH.
#include "desktop/app_window.h"
#include "os/paths.h"

namespace murn {

std::vector<std::string> browserCandidates() {
  return posixBrowserCandidates(getEnv("PATH"));
}

}  // namespace murn
