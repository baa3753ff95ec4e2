// The current user's WinINet proxy setting (HKCU "Internet Settings": ProxyEnable, ProxyServer,
// ProxyOverride), pointed at the core's mixed inbound while a "proxy" connection is up and put back
// afterwards. The user's own values are saved once, in proxy-backup.json, before the first "on", so
// they survive a crash and are restored by recoverProxy() at the next start.
//
// The user's setup script (AutoConfigURL) wins over a manual proxy in Windows, so while the proxy
// is on it is saved in the backup and taken out, and every way back puts it back. A script present
// while the proxy is on was set by the user (the program has taken its own out): it is the user's
// newest choice, so it is kept, and an "on" that finds a backup records it there.
//
// While the proxy is on, the value repairValueName under runKey holds
// "<full path of the program>" --restore-proxy, so that a logon after a power loss or a hard kill
// gives the user's values back before anything else needs the network. Written in the "on" step
// before the proxy values, removed in the "off" step after them, and by recoverProxy().
//
// Threads: the connect task, the supervisor's watcher, HTTP handler threads, start-up and
// shutdown. One lock of this file is held for the whole of every setSystemProxy call, so an "on"
// and an "off" never interleave and every "on" is undone by the "off" that follows it. The
// supervisor calls under its switch lock (and the connect sequence under its own); under this one
// only a leaf lock is taken (a ProxyNote's log).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "util/result.h"

namespace murn {

inline constexpr const char* internetSettingsKey =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
inline constexpr const char* proxyOverrideList =
    "localhost;127.*;10.*;172.16.*;172.17.*;172.18.*;172.19.*;192.168.*;<local>";
// The programs Windows starts at the user's logon.
inline constexpr const char* runKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr const char* repairValueName = "MURN ORBENT";
// The argument of the role that gives the user's proxy values back and does nothing else.
inline constexpr const char* restoreProxyArg = "--restore-proxy";

// The user's values from before the program first switched the proxy on.
struct ProxyBackup {
  uint32_t enable = 0;   // ProxyEnable; 0 when missing or not a DWORD
  std::string server;    // ProxyServer; "" when missing
  std::string override;  // ProxyOverride; "" when missing
  bool hasSrv = false;
  bool hasOvr = false;
  // AutoConfigURL. `pacKnown` is false for a backup from a version that left the script in place
  // (no "hasPac" member): restoring such a backup leaves the script alone.
  std::string pac;  // "" when missing
  bool hasPac = false;
  bool pacKnown = false;
};

// {"enable":…,"server":…,"override":…,"hasSrv":…,"hasOvr":…,"pac":…,"hasPac":…}, compact; the
// last two only when pacKnown.
std::string encodeProxyBackup(const ProxyBackup& b);
// Missing keys take their zero values, unknown keys are ignored; a text that is not a JSON object,
// or a known key of the wrong type, gives an error. pacKnown = the "hasPac" member is there.
[[nodiscard]] Result<ProxyBackup> decodeProxyBackup(std::string_view text);

// The data directory joined with "proxy-backup.json".
std::string backupPath();

// Tells WinINet that the settings changed (INTERNET_OPTION_SETTINGS_CHANGED, then
// INTERNET_OPTION_REFRESH); results ignored. Nothing on POSIX.
void refreshInet();

// The Run value's data: `exe` in double quotes, a space, restoreProxyArg.
std::string repairCommand(const std::string& exe);

// Takes a line for the program's log (Russian): what was done with the user's values beyond the
// plain switch. Called with the lock of this file held; it must take no other lock of the program
// but a leaf one (the core's output log).
using ProxyNote = std::function<void(const std::string& line)>;

// A backup that is there but cannot be used (cut short, empty, of the wrong shape, not UTF-8,
// nested too deep, not a regular file) is first moved aside for the user (keepDamagedAside), with a
// note; from then on it counts as missing. Nothing of the user's is lost to a damaged file.
// on = true: saves the values on the system now unless a backup exists (a readable one gets a
// setup script found now); values whose ProxyServer is the program's own address are saved with
// ProxyEnable 0, with a note, since the user's are not known. Then writes the Run value (when the
// program's path is known), sets ProxyServer := server, ProxyOverride := proxyOverrideList,
// deletes AutoConfigURL once the backup holds it, and sets ProxyEnable := 1; only the last
// write's error is returned.
// on = false (server ignored): restores from the backup (AutoConfigURL only when it is missing
// now) and deletes it; without a readable backup, switches ProxyEnable to 0 only when ProxyServer
// is still the program's own address, with a note. Both ways then delete the Run value.
// Only a key that cannot be opened is reported when switching off. `backupFile` is the path of the
// backup (backupPath() in the program; tests use their own folder).
[[nodiscard]] Status setSystemProxy(bool on, const std::string& server,
                                    const std::string& backupFile = backupPath(),
                                    const ProxyNote& note = {});

// When anything is in the backup's place, switches the proxy off (restoring the saved values);
// otherwise only deletes the Run value. Start-up, shutdown, the uninstaller and the
// --restore-proxy role call it.
void recoverProxy(const std::string& backupFile = backupPath(), const ProxyNote& note = {});

// Deletes the Run value; a missing one is no error. Nothing else is touched.
void removeRepairValue();

}  // namespace murn
