#include <cstdlib>

#include "core/direct_launch.h"
#include "core/helper.h"
#include "roles/roles.h"

namespace murn {

void helperMain(const std::string& address, const std::string& token, const std::string& configPath,
                const std::string& corePath) {
  std::_Exit(runHelper(address, token, configPath, corePath, launchCoreGently));
}

}  // namespace murn
