// The program's files in its data folder, each name spelled here once. `dataDir` is the folder
// itself (dataDir() of os/paths.h in the program; tests pass their own). Pure, any thread.
#pragma once

#include <string>

namespace murn {

std::string settingsPath(const std::string& dataDir);     // "settings.json"
std::string cachePath(const std::string& dataDir);        // "subscription.json"
std::string instancePath(const std::string& dataDir);     // "instance.json"
std::string proxyBackupPath(const std::string& dataDir);  // "proxy-backup.json"
std::string installRecordPath(const std::string& dataDir);  // "install.json", by the installer
std::string coreConfigPath(const std::string& dataDir);   // "run/config.json"
std::string coreFolder(const std::string& dataDir);       // "core", one folder per version inside
std::string windowProfileDir(const std::string& dataDir);  // "ui", the app window's browser profile

}  // namespace murn
