#include "data_files.h"

#include "os/paths.h"

namespace murn {

std::string settingsPath(const std::string& dataDir) {
  return joinPath(dataDir, "settings.json");
}

std::string cachePath(const std::string& dataDir) {
  return joinPath(dataDir, "subscription.json");
}

std::string instancePath(const std::string& dataDir) {
  return joinPath(dataDir, "instance.json");
}

std::string proxyBackupPath(const std::string& dataDir) {
  return joinPath(dataDir, "proxy-backup.json");
}

std::string installRecordPath(const std::string& dataDir) {
  return joinPath(dataDir, "install.json");
}

std::string coreConfigPath(const std::string& dataDir) {
  return joinPath(joinPath(dataDir, "run"), "config.json");
}

std::string coreFolder(const std::string& dataDir) {
  return joinPath(dataDir, "core");
}

std::string windowProfileDir(const std::string& dataDir) {
  return joinPath(dataDir, "ui");
}

Status writeDataFile(const std::string& path, const std::string& data, Flush flush) {
  (void)makeDirs(parentDir(path));  // a failure here surfaces in the write
  return writeFileAtomic(path, data, 0600, flush);
}

}  // namespace murn
