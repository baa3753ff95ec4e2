// The current user's WinINet proxy setting (HKCU "Internet Settings": ProxyEnable, ProxyServer,
// ProxyOverride), pointed at the core's mixed inbound while a "proxy" connection is up and put back
// afterwards. The user's own values are saved once, in proxy-backup.json, before the first "on", so
// they survive a crash and are restored by recoverProxy() at the next start.
//
// Threads: the connect task, the supervisor's watcher, HTTP handler threads, start-up and
// shutdown. One lock of this file is held for the whole of every setSystemProxy call, so an "on"
// and an "off" never interleave and every "on" is undone by the "off" that follows it. It is never
// held with any other lock of the program; callers must not hold theirs.
#pragma once

#include <cstdint>
#include <string>

#include "util/result.h"

namespace murn {

inline constexpr const char* internetSettingsKey =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
inline constexpr const char* proxyOverrideList =
    "localhost;127.*;10.*;172.16.*;172.17.*;172.18.*;172.19.*;192.168.*;<local>";

// The user's values from before the program first switched the proxy on.
struct ProxyBackup {
  uint32_t enable = 0;   // ProxyEnable; 0 when missing or not a DWORD
  std::string server;    // ProxyServer; "" when missing
  std::string override;  // ProxyOverride; "" when missing
  bool hasSrv = false;
  bool hasOvr = false;
};

// {"enable":…,"server":…,"override":…,"hasSrv":…,"hasOvr":…}, compact.
std::string encodeProxyBackup(const ProxyBackup& b);
// Missing keys take their zero values, unknown keys are ignored; a text that is not a JSON object,
// or a known key of the wrong type, gives an error.
[[nodiscard]] Result<ProxyBackup> decodeProxyBackup(std::string_view text);

// The data directory joined with "proxy-backup.json".
std::string backupPath();

// Tells WinINet that the settings changed (INTERNET_OPTION_SETTINGS_CHANGED, then
// INTERNET_OPTION_REFRESH); results ignored. Nothing on POSIX.
void refreshInet();

// on = true: saves the user's values unless a backup exists, then sets ProxyServer := server,
// ProxyOverride := proxyOverrideList, ProxyEnable := 1; only the last write's error is returned.
// on = false (server ignored): restores from the backup and deletes it; without a readable backup,
// switches ProxyEnable to 0 only when ProxyServer is still the program's own address.
// Only a key that cannot be opened is reported when switching off. `backupFile` is the path of the
// backup (backupPath() in the program; tests use their own folder).
[[nodiscard]] Status setSystemProxy(bool on, const std::string& server,
                                    const std::string& backupFile = backupPath());

// When the backup file exists, switches the proxy off (restoring the saved values). Start-up,
// shutdown and the uninstaller call it.
void recoverProxy(const std::string& backupFile = backupPath());

}  // namespace murn
