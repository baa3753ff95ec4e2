// The roles of the one executable, chosen from the command line at every start: the elevated
// helper, the uninstaller, the proxy repair, and the UI program (the running instance, or the
// hand-over to it).
// Each role's main runs on the process's main thread.
#pragma once

#include <string>
#include <vector>

namespace murn {

enum class Role { helper, uninstaller, restoreProxy, ui };

// `args` is the whole command line, the program path first: exactly six entries with "--helper"
// first are the helper, exactly two with "--uninstall" the uninstaller, exactly two with
// "--restore-proxy" the proxy repair, anything else the UI.
Role roleOf(const std::vector<std::string>& args);

// The whole process: the role of `args` (program path first). Returns when the process should
// end with exit code 0.
void runMain(const std::vector<std::string>& args);

// The helper role: runs the core for the program over the link named by its four arguments
// (address, the file that holds the one-time token, configuration, core), then ends the process
// with the helper's exit code.
[[noreturn]] void helperMain(const std::string& address, const std::string& tokenFile,
                             const std::string& configPath, const std::string& corePath);

// The uninstaller role with the real calls: the question and the final message as message boxes,
// the running instance and the proxy of this user, the program's data directory.
void uninstallMain();

// The proxy repair role, started by Windows at logon from the Run value that the program keeps
// while its proxy is on, and by a program dying of a fatal error: gives the user's proxy values
// back from the backup as the start-up repair does and removes the Run value. Starts no window,
// server or core and shows nothing.
void restoreProxyMain();

// The UI role: the running instance when the control port is free, else the hand-over of
// `args`' import link to the instance that holds it.
void uiMain(const std::vector<std::string>& args);

}  // namespace murn
