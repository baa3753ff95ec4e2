// Where the settings and the subscription cache live: "settings.json" and "subscription.json" in
// the program's data folder. Pure, any thread.
#pragma once

#include <string>

namespace murn {

std::string settingsPath(const std::string& dataDir);
std::string cachePath(const std::string& dataDir);

}  // namespace murn
