/*
 * Runs the helper with the gentle core launcher and ends the process with its result, skipping
 * destructors and exit handlers.
 */
#include <cstdlib>

#include "core/direct_launch.h"
#include "core/helper.h"
#include "roles/roles.h"

namespace murn {

void helperMain(const std::string& address, const std::string& tokenFile,
                const std::string& configPath, const std::string& corePath) {
  std::_Exit(runHelper(address, tokenFile, configPath, corePath, launchCoreGently));
}

}  // namespace murn
