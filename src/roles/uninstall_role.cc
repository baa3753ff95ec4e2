#include "app/app.h"
#include "desktop/system_proxy.h"
#include "desktop/uninstaller.h"
#include "instance/instance.h"
#include "os/paths.h"
#include "os/shell.h"
#include "roles/roles.h"

namespace murn {

void uninstallMain() {
  UninstallSteps steps;
  steps.confirm = [] { return askYesNo(uninstallCaption, uninstallQuestion); };
  steps.quitRunning = [] { quitRunning(uiPort, dataDir()); };
  steps.recoverProxy = [] { recoverProxy(); };
  // Asked only after the answer: dataDir() creates the folder, and "No" must leave things as
  // they were.
  steps.dataDir = [] { return dataDir(); };
  steps.exePath = [] { return exePath(); };
  steps.shortcutFolders = [] { return userShortcutFolders(); };
  steps.announceDone = [](const std::string& text) { infoBox(uninstallCaption, text); };
  steps.selfDelete = [](const std::string& dir) { return startSelfDelete(dir); };
  steps.style = hostPathStyle();
  runUninstall(steps);
}

}  // namespace murn
