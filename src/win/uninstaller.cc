#include "win/uninstaller.h"

#include <filesystem>
#include <system_error>

#include "main/entry.h"
#include "os/files.h"
#include "os/paths.h"
#include "os/registry.h"
#include "os/shell.h"
#include "win/install_record.h"
#include "win/system_proxy.h"

namespace murn {
namespace {

std::filesystem::path fsPath(const std::string& utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

// A shortcut is a file; an installer may also list a folder of its own, deleted only when empty.
void removeFileOrEmptyFolder(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove(fsPath(path), ec);
}

InstallRecord readInstallRecord(const std::string& dataDir) {
  auto text = readFile(joinPath(dataDir, "install.json"), 1 << 20);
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
  for (const std::string& shortcut : rec.shortcuts) removeFileOrEmptyFolder(shortcut);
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

void uninstallMain() {
  UninstallSteps steps;
  steps.confirm = [] { return askYesNo(uninstallCaption, uninstallQuestion); };
  steps.quitRunning = [] { quitRunning(); };
  steps.recoverProxy = [] { recoverProxy(); };
  // Asked only after the answer: dataDir() creates the folder, and "No" must leave things as
  // they were.
  steps.dataDir = [] { return dataDir(); };
  steps.exePath = [] { return exePath(); };
  steps.announceDone = [] { infoBox(uninstallCaption, uninstallDoneText); };
  steps.selfDelete = [](const std::string& dir) { return startSelfDelete(dir); };
  steps.style = hostPathStyle();
  runUninstall(steps);
}

}  // namespace murn
