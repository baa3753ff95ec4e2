#include "desktop/uninstaller.h"
#include "data_files.h"

#include "desktop/install_record.h"
#include "os/files.h"
#include "os/paths.h"
#include "os/registry.h"

namespace murn {
namespace {

InstallRecord readInstallRecord(const std::string& dataDir) {
  auto text = readFile(installRecordPath(dataDir), 1 << 20);
  if (!text) return {};
  return parseInstallRecord(*text);
}

}  // namespace

UninstallOutcome runUninstall(const UninstallSteps& steps) {
  UninstallOutcome out;
  if (!steps.confirm()) return out;
  out.confirmed = true;

  steps.quitRunning();
  steps.recoverProxy();

  std::string data = steps.dataDir();
  InstallRecord rec = readInstallRecord(data);
  // A shortcut is a file; an installer may also list a folder of its own, deleted only when empty.
  for (const std::string& shortcut : rec.shortcuts) (void)removeFileOrEmptyDir(shortcut);
  for (const std::string& key : uninstallRegistryKeys) regDeleteTree(key);
  (void)removeTree(data);  // best effort: what cannot be deleted stays

  out.folder = rec.dir;
  if (out.folder.empty()) {
    if (auto exe = steps.exePath()) out.folder = parentDir(*exe);
  }
  out.verdict = judgeInstallFolder(out.folder, steps.style);

  // The folder goes only after the user has closed the message.
  steps.announceDone();
  if (out.verdict == FolderVerdict::remove) (void)steps.selfDelete(out.folder);
  return out;
}

}  // namespace murn
