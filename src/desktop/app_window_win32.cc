// Edge and Chrome in their usual install folders.
#include "desktop/app_window.h"
#include "os/paths.h"

namespace murn {

std::vector<std::string> browserCandidates() {
  return windowsBrowserCandidates(getEnv);
}

}  // namespace murn
