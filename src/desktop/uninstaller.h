// The uninstaller role ("MURN.exe --uninstall"): asks, stops a running instance, gives the user
// back the system proxy, deletes the shortcuts, the registry keys and the data directory, says it
// is done, and arranges for the installation folder to be removed after the process has ended.
//
// install.json is a file that anything running as the user can write, so what it names is not
// taken on trust: of its shortcuts only ".lnk" files inside the user's own Start-menu and desktop
// folders are deleted, and its folder only by the rules of judgeInstallFolder. Anything else it
// names is left in place and listed in the final message.
//
// Runs on the main thread of a process that never starts the control server. No step stops the
// run: whatever is already gone or cannot be deleted is passed over silently. Reports to the user
// only through message boxes.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/self_delete.h"
#include "util/result.h"

namespace murn {

inline constexpr const char* uninstallCaption = "MURN ORBENT";
inline constexpr const char* uninstallQuestion =
    "Удалить MURN ORBENT с компьютера?\n\nVPN будет отключён, настройки и ядро VPN удалены.";
inline constexpr const char* uninstallDoneText = "MURN ORBENT удалена.";
// Before the list of what install.json named and the uninstaller left in place, one path a line.
inline constexpr const char* uninstallLeftText =
    "Не удалено (это не ярлык программы в меню «Пуск» или на рабочем столе):";

// Registry keys under HKEY_CURRENT_USER that belong to the program: the URL scheme and the
// installer's uninstall entry, removed in this order.
inline const std::vector<std::string> uninstallRegistryKeys = {
    "Software\\Classes\\murn",
    "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\MURN",
};

// Everything the sequence reaches outside itself. The program passes the real calls
// (the uninstaller role); tests pass their own prompts and folders.
struct UninstallSteps {
  std::function<bool()> confirm;       // the Yes/No question; true only for Yes
  std::function<void()> quitRunning;   // stops a running instance and waits, within bounds
  std::function<void()> recoverProxy;  // restores a saved system proxy
  std::function<std::string()> dataDir;
  std::function<std::optional<std::string>()> exePath;
  // The user's own folders where the program's shortcuts may lie (userShortcutFolders).
  std::function<std::vector<std::string>()> shortcutFolders;
  // The final message with its text; returns when it was closed.
  std::function<void(const std::string&)> announceDone;
  std::function<Status(const std::string&)> selfDelete;
  PathStyle style = PathStyle::windows;
};

struct UninstallOutcome {
  bool confirmed = false;
  std::string folder;  // the installation folder chosen; "" = none
  FolderVerdict verdict = FolderVerdict::none;
  std::vector<std::string> leftAlone;  // shortcuts of install.json that are not the program's
};

// Whether install.json's `path` is a shortcut of the program that may be deleted: a plain absolute
// local path (plainAbsolutePath) of a file named "*.lnk" (any case) inside one of `folders`, at any
// depth (Windows: compared without regard to the case of ASCII letters, either slash).
bool isOwnShortcut(std::string_view path, const std::vector<std::string>& folders, PathStyle style);

// The text of the final message: uninstallDoneText, and when something was left in place,
// uninstallLeftText and the paths after it.
std::string uninstallDoneMessage(const std::vector<std::string>& leftAlone);

// The whole sequence. Nothing is touched, and nothing but `confirm` is called, unless the answer
// is Yes. Deletes the files and registry keys itself.
UninstallOutcome runUninstall(const UninstallSteps& steps);

}  // namespace murn
