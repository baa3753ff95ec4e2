#include "data_files.h"
#include "desktop/system_proxy.h"

#include <limits>
#include <mutex>

#include "fixed_values.h"
#include "os/files.h"
#include "os/paths.h"
#include "os/registry.h"
#include "os/shell.h"
#include "util/json_text.h"

namespace murn {

namespace {

std::mutex switchMu;  // one setSystemProxy at a time

std::string ownAddress() {
  return "127.0.0.1:" + std::to_string(proxyPort);
}

void saveBackup(RegKey& key, const std::string& backupFile) {
  ProxyBackup b;
  RegValue enable = regGet(key, "ProxyEnable");
  RegValue server = regGet(key, "ProxyServer");
  RegValue override = regGet(key, "ProxyOverride");
  b.enable = enable.found ? enable.number : 0;
  b.server = server.found ? server.text : "";
  b.override = override.found ? override.text : "";
  b.hasSrv = server.found;
  b.hasOvr = override.found;
  (void)writeDataFile(backupFile, encodeProxyBackup(b));  // the switch goes on without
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
}

}  // namespace

std::string encodeProxyBackup(const ProxyBackup& b) {
  OJson j = OJson::object();
  j["enable"] = b.enable;
  j["server"] = b.server;
  j["override"] = b.override;
  j["hasSrv"] = b.hasSrv;
  j["hasOvr"] = b.hasOvr;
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
  for (auto [name, field] : {std::pair{"server", &b.server}, std::pair{"override", &b.override}}) {
    if (auto it = j->find(name); it != j->end()) {
      if (!it->is_string())
        return fail(std::string("proxy backup: \"") + name + "\" is not a text");
      *field = it->get<std::string>();
    }
  }
  for (auto [name, field] : {std::pair{"hasSrv", &b.hasSrv}, std::pair{"hasOvr", &b.hasOvr}}) {
    if (auto it = j->find(name); it != j->end()) {
      if (!it->is_boolean())
        return fail(std::string("proxy backup: \"") + name + "\" is not a boolean");
      *field = it->get<bool>();
    }
  }
  return b;
}

std::string backupPath() {
  return proxyBackupPath(dataDir());
}

void refreshInet() {
  refreshInternetSettings();
}

Status setSystemProxy(bool on, const std::string& server, const std::string& backupFile) {
  std::lock_guard lock(switchMu);
  RegKey key = TRY(regOpen(internetSettingsKey, true));

  if (on) {
    if (!fileExists(backupFile)) saveBackup(key, backupFile);
    (void)regSetString(key, "ProxyServer", server);
    (void)regSetString(key, "ProxyOverride", proxyOverrideList);
    Status enabled = regSetDWORD(key, "ProxyEnable", 1);
    refreshInet();
    return enabled;
  }

  if (Result<std::string> text = readFile(backupFile, 1 << 20)) {
    if (Result<ProxyBackup> b = decodeProxyBackup(*text)) {
      restore(key, *b);
      (void)removeFile(backupFile);
      refreshInet();
      return {};
    }
  }
  // No usable backup: only take back a proxy that still points at the program itself.
  RegValue current = regGet(key, "ProxyServer");
  if (current.found && current.text == ownAddress()) {
    (void)regSetDWORD(key, "ProxyEnable", 0);
    refreshInet();
  }
  return {};
}

void recoverProxy(const std::string& backupFile) {
  if (fileExists(backupFile)) (void)setSystemProxy(false, "", backupFile);
}

}  // namespace murn
