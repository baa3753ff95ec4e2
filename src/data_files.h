// The program's files in its data folder, each name spelled here once, and the one way they are
// written. `dataDir` is the folder itself (dataDir() of os/paths.h in the program; tests pass their
// own). The names are pure; any thread.
#pragma once

#include <optional>
#include <string>

#include "os/files.h"
#include "util/result.h"

namespace murn {

std::string settingsPath(const std::string& dataDir);       // "settings.json"
std::string cachePath(const std::string& dataDir);          // "subscription.json"
std::string instancePath(const std::string& dataDir);       // "instance.json"
std::string proxyBackupPath(const std::string& dataDir);    // "proxy-backup.json"
std::string installRecordPath(const std::string& dataDir);  // "install.json", by the installer
std::string coreConfigPath(const std::string& dataDir);     // "run/config.json"
std::string coreFolder(const std::string& dataDir);         // "core", one folder per version inside
std::string windowProfileDir(const std::string& dataDir);  // "ui", the app window's browser profile
std::string deviceIdPath(const std::string& dataDir);      // "device-id", this installation's id

// Writes one of these files whole (writeFileAtomic, mode 0600), re-creating its folder and any
// missing parents first: a cleaner may delete the data folder while the program runs, and every
// write puts it back, as dataDir() does on every call. Error text: the operating system's, of the
// write (a folder that could not be made fails the write).
[[nodiscard]] Status writeDataFile(const std::string& path, const std::string& data,
                                   Flush flush = Flush::durable);

// Reads one of these files whole (up to `maxBytes`): nullopt when nothing is there, an error when
// something is there that cannot be read (a folder, a FIFO, a device, a file that does not open or
// is too large). Never waits for a writer.
[[nodiscard]] Result<std::optional<std::string>> readDataFile(const std::string& path,
                                                              uint64_t maxBytes = 64ull << 20);

// Moves a file that cannot be read, or whose text its reader refuses, out of the way, so that a new
// one may be written while the old one stays for the user: renamed to "<path>.damaged", or
// "<path>.damaged-2", "-3" and on, whichever is free first. Returns the line for the program's log,
// in Russian, naming both files (or the rename's error, when the file had to stay where it is);
// `movedTo` gets the new path, or "" when nothing moved.
std::string keepDamagedAside(const std::string& path, std::string* movedTo = nullptr);

}  // namespace murn
