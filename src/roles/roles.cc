#include "roles/roles.h"

#include "desktop/system_proxy.h"
#include "os/paths.h"
#include "os/shell.h"

namespace murn {
namespace {

constexpr const char* noProfile =
    "Не найдена папка профиля пользователя (переменная LOCALAPPDATA не задана). MURN ORBENT "
    "хранит настройки только в папке своего пользователя и не будет запущена. Войдите в Windows "
    "под своей учётной записью и запустите программу снова.";

}  // namespace

Role roleOf(const std::vector<std::string>& args) {
  if (args.size() == 6 && args[1] == "--helper") return Role::helper;
  if (args.size() == 2 && args[1] == "--uninstall") return Role::uninstaller;
  if (args.size() == 2 && args[1] == restoreProxyArg) return Role::restoreProxy;
  return Role::ui;
}

void runMain(const std::vector<std::string>& args) {
  Role role = roleOf(args);
  // The UI program, the uninstaller and the logon repair use the user's data; without the user's
  // own folder they stop rather than use one that every user shares. The repair stops silently:
  // it shows nothing, ever. (The helper keeps no files.)
  if (role != Role::helper && !hasProfile()) {
    if (role != Role::restoreProxy) messageBox("MURN ORBENT", noProfile);
    return;
  }
  switch (role) {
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
