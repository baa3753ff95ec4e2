#include "roles/roles.h"

#include "desktop/system_proxy.h"

namespace murn {

Role roleOf(const std::vector<std::string>& args) {
  if (args.size() == 6 && args[1] == "--helper") return Role::helper;
  if (args.size() == 2 && args[1] == "--uninstall") return Role::uninstaller;
  if (args.size() == 2 && args[1] == restoreProxyArg) return Role::restoreProxy;
  return Role::ui;
}

void runMain(const std::vector<std::string>& args) {
  switch (roleOf(args)) {
    case Role::helper:
      helperMain(args[2], args[3], args[4], args[5]);
    case Role::uninstaller:
      uninstallMain();
      return;
    case Role::restoreProxy:
      restoreProxyMain();
      return;
    case Role::ui:
      uiMain(args);
      return;
  }
}

}  // namespace murn
