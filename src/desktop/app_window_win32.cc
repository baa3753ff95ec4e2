// Edge and Chrome in their usual install folders.
#include "os/paths.h"
#include "desktop/app_window.h"

namespace murn {

std::vector<std::string> browserCandidates() {
  return windowsBrowserCandidates(getEnv);
}

}  // namespace murn
