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

// One level deeper than the other files; writeDataFile creates "run" on the way.
std::string coreConfigPath(const std::string& dataDir) {
  return joinPath(joinPath(dataDir, "run"), "config.json");
}

std::string coreFolder(const std::string& dataDir) {
  return joinPath(dataDir, "core");
}

std::string windowProfileDir(const std::string& dataDir) {
  return joinPath(dataDir, "ui");
}

std::string deviceIdPath(const std::string& dataDir) {
  return joinPath(dataDir, "device-id");
}

Status writeDataFile(const std::string& path, const std::string& data, Flush flush) {
  (void)makeDirs(parentDir(path));  // a failure here surfaces in the write
  return writeFileAtomic(path, data, 0600, flush);
}

Result<std::optional<std::string>> readDataFile(const std::string& path, uint64_t maxBytes) {
  Result<std::string> text = readFile(path, maxBytes);
  // An empty file that reads well gives an engaged optional holding "", distinct from nullopt.
  if (text) return std::optional(std::move(*text));
  // Looked at after the read, which alone tells what was there when it failed.
  if (!fileExists(path) && !dirExists(path)) return std::optional<std::string>();
  return std::unexpected(std::move(text).error());
}

std::string keepDamagedAside(const std::string& path, std::string* movedTo) {
  if (movedTo) movedTo->clear();
  // Leaves the bare file name for the messages; the loop below removes a separator left in front.
  std::string name = path.substr(parentDir(path).size());
  while (!name.empty() && (name[0] == '/' || name[0] == '\\')) name.erase(0, 1);
  // Far more names than a user ever collects; past them the file stays where it is.
  for (int n = 1; n <= 1000; ++n) {
    std::string aside = path + ".damaged";
    // The first name has no number: n = 1 gives ".damaged", n = 2 gives ".damaged-2".
    if (n > 1) {
      aside += '-';
      aside += std::to_string(n);
    }
    // A rename can replace an existing file on some systems, which would lose an earlier damaged
    // copy.
    if (fileExists(aside) || dirExists(aside)) continue;
    if (Status moved = renameFile(path, aside); !moved)
      return "Файл " + name + " повреждён и остался на месте: " + moved.error().text;
    if (movedTo) *movedTo = aside;
    return "Файл " + name + " повреждён; он сохранён как " + aside;
  }
  return "Файл " + name + " повреждён и остался на месте: нет свободного имени рядом";
}

}  // namespace murn
