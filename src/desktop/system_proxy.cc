#include "desktop/system_proxy.h"

#include <limits>
#include <optional>

#include "data_files.h"
#include "fixed_values.h"
#include "os/files.h"
#include "os/paths.h"
#include "os/registry.h"
#include "os/shell.h"
#include "util/json_text.h"
#include "util/mutex.h"

namespace murn {

namespace {

Mutex switchMu;  // one setSystemProxy at a time

std::string ownAddress() {
  return "127.0.0.1:" + std::to_string(proxyPort);
}

// Saves the values on the system now. When ProxyServer is the program's own address, they are
// the program's own, left by a run whose backup was lost: what the user had is not known, and the
// backup says "off" (ProxyEnable 0), so that the way back switches the proxy off rather than to a
// port where nothing listens.
void saveBackup(RegKey& key, const std::string& backupFile, const ProxyNote& note) {
  ProxyBackup b;
  RegValue enable = regGet(key, "ProxyEnable");
  RegValue server = regGet(key, "ProxyServer");
  RegValue override = regGet(key, "ProxyOverride");
  RegValue pac = regGet(key, "AutoConfigURL");
  bool own = server.found && server.text == ownAddress();
  b.enable = enable.found && !own ? enable.number : 0;
  b.server = server.found ? server.text : "";
  b.override = override.found ? override.text : "";
  b.hasSrv = server.found;
  b.hasOvr = override.found;
  b.pac = pac.found ? pac.text : "";
  b.hasPac = pac.found;
  b.pacKnown = true;
  if (own && note) {
    note(
        "Системный прокси уже указывал на программу, а прежние настройки пользователя не "
        "сохранены: при отключении прокси будет выключен");
  }
  (void)writeDataFile(backupFile, encodeProxyBackup(b));  // the switch goes on without
}

// The saved values; nullopt when none can be used. A backup that is there but cannot be read or
// decoded (cut short, empty, of the wrong shape, not UTF-8, nested too deep, not a regular file)
// is moved aside for the user, so that the values on the system can be saved afresh; the note
// says where it went.
std::optional<ProxyBackup> readBackup(const std::string& backupFile, const ProxyNote& note) {
  Result<std::optional<std::string>> text = readDataFile(backupFile, 1 << 20);
  if (text && !*text) return std::nullopt;
  if (text) {
    if (Result<ProxyBackup> b = decodeProxyBackup(**text)) return *b;
  }
  std::string line = keepDamagedAside(backupFile);
  if (note) note(line);
  return std::nullopt;
}
// Whether the backup now holds the setup script the registry has, so that it may be taken out. A
// script found while a readable backup exists is the user's (the program took its own out):
// the backup takes it. Without a readable backup the script stays where it is.
bool backupHoldsScript(const RegValue& pac, const std::string& backupFile) {
  std::optional<ProxyBackup> b = readBackup(backupFile, {});  // the switch has noted any damage
  if (!b) return false;
  if (b->pacKnown && b->hasPac && b->pac == pac.text) return true;
  b->pac = pac.text;
  b->hasPac = true;
  b->pacKnown = true;
  return bool(writeDataFile(backupFile, encodeProxyBackup(*b)));
}

void restore(RegKey& key, const ProxyBackup& b) {
  (void)regSetDWORD(key, "ProxyEnable", b.enable);
  if (b.hasSrv)
    (void)regSetString(key, "ProxyServer", b.server);
  else
    (void)regDeleteValue(key, "ProxyServer");
  if (b.hasOvr)
    (void)regSetString(key, "ProxyOverride", b.override);
  else
    (void)regDeleteValue(key, "ProxyOverride");
  // A script there now was set while the proxy was on: the user's newer choice stays.
  if (b.pacKnown && b.hasPac && !regGet(key, "AutoConfigURL").found)
    (void)regSetString(key, "AutoConfigURL", b.pac);
}

void writeRepairValue() {
  std::optional<std::string> exe = exePath();
  if (!exe) return;
  Result<RegKey> run = regOpen(runKey, true);
  if (run) (void)regSetString(*run, repairValueName, repairCommand(*exe));
}

}  // namespace

std::string encodeProxyBackup(const ProxyBackup& b) {
  OJson j = OJson::object();
  j["enable"] = b.enable;
  j["server"] = b.server;
  j["override"] = b.override;
  j["hasSrv"] = b.hasSrv;
  j["hasOvr"] = b.hasOvr;
  if (b.pacKnown) {
    j["pac"] = b.pac;
    j["hasPac"] = b.hasPac;
  }
  return compactJson(j);
}

Result<ProxyBackup> decodeProxyBackup(std::string_view text) {
  std::optional<OJson> j = parseJson(text);
  if (!j || !j->is_object()) return fail("proxy backup: not a JSON object");
  ProxyBackup b;
  if (auto it = j->find("enable"); it != j->end()) {
    if (!it->is_number_unsigned() || it->get<uint64_t>() > std::numeric_limits<uint32_t>::max())
      return fail("proxy backup: \"enable\" is not a 32-bit unsigned number");
    b.enable = it->get<uint32_t>();
  }
  for (auto [name, field] : {std::pair{"server", &b.server}, std::pair{"override", &b.override},
                             std::pair{"pac", &b.pac}}) {
    if (auto it = j->find(name); it != j->end()) {
      if (!it->is_string())
        return fail(std::string("proxy backup: \"") + name + "\" is not a text");
      *field = it->get<std::string>();
    }
  }
  for (auto [name, field] : {std::pair{"hasSrv", &b.hasSrv}, std::pair{"hasOvr", &b.hasOvr},
                             std::pair{"hasPac", &b.hasPac}}) {
    if (auto it = j->find(name); it != j->end()) {
      if (!it->is_boolean())
        return fail(std::string("proxy backup: \"") + name + "\" is not a boolean");
      *field = it->get<bool>();
    }
  }
  b.pacKnown = j->contains("hasPac");
  return b;
}

std::string repairCommand(const std::string& exe) {
  return "\"" + exe + "\" " + restoreProxyArg;
}

std::string backupPath() {
  return proxyBackupPath(dataDir());
}

void refreshInet() {
  refreshInternetSettings();
}

Status setSystemProxy(bool on, const std::string& server, const std::string& backupFile,
                      const ProxyNote& note) {
  MutexLock lock(switchMu);
  RegKey key = TRY(regOpen(internetSettingsKey, true));
  std::optional<ProxyBackup> saved = readBackup(backupFile, note);

  if (on) {
    // A backup that could not be read has gone aside: the values now are saved in its place.
    if (!saved && !fileExists(backupFile) && !dirExists(backupFile))
      saveBackup(key, backupFile, note);
    writeRepairValue();
    (void)regSetString(key, "ProxyServer", server);
    (void)regSetString(key, "ProxyOverride", proxyOverrideList);
    if (RegValue pac = regGet(key, "AutoConfigURL");
        pac.found && backupHoldsScript(pac, backupFile))
      (void)regDeleteValue(key, "AutoConfigURL");
    Status enabled = regSetDWORD(key, "ProxyEnable", 1);
    refreshInet();
    return enabled;
  }

  if (saved) {
    restore(key, *saved);
    (void)removeFile(backupFile);
    removeRepairValue();
    refreshInet();
    return {};
  }
  // No usable backup: only take back a proxy that still points at the program itself.
  RegValue current = regGet(key, "ProxyServer");
  if (current.found && current.text == ownAddress()) {
    bool wasOn = regGet(key, "ProxyEnable").number != 0;
    (void)regSetDWORD(key, "ProxyEnable", 0);
    refreshInet();
    if (wasOn && note) {
      note(
          "Сохранённых настроек прокси пользователя нет: системный прокси, указывавший на "
          "программу, выключен");
    }
  }
  removeRepairValue();
  return {};
}

void recoverProxy(const std::string& backupFile, const ProxyNote& note) {
  // Anything in the backup's place, also what cannot be read (it goes aside then).
  if (fileExists(backupFile) || dirExists(backupFile))
    (void)setSystemProxy(false, "", backupFile, note);
  else
    removeRepairValue();
}

void removeRepairValue() {
  Result<RegKey> run = regOpen(runKey, false);
  if (run) (void)regDeleteValue(*run, repairValueName);
}

}  // namespace murn
