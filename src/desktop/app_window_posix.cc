// The Linux substitute: Edge, Chrome or Chromium found on PATH.
#include "os/paths.h"
#include "desktop/app_window.h"

namespace murn {

std::vector<std::string> browserCandidates() {
  return posixBrowserCandidates(getEnv("PATH"));
}

}  // namespace murn
