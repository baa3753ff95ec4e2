// Where things are: environment, the data directory, the running executable, path joining.
// Free functions without state; any thread. Paths are UTF-8 on every platform.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace murn {

// The variable's value, "" when unset (UTF-8; GetEnvironmentVariableW on Windows).
std::string getEnv(const std::string& name);

// Sets the variable for this process and the children it starts from now on
// (SetEnvironmentVariableW on Windows, where getEnv reads it back). Mainly for tests, which point
// LOCALAPPDATA and XDG_CONFIG_HOME at temporary folders. Not safe while another thread reads the
// environment.
void setEnv(const std::string& name, const std::string& value);
// Removes the variable.
void unsetEnv(const std::string& name);

// The value of `name` when set and not empty, taken unchanged; `fallback` otherwise.
inline std::string envOr(const std::string& name, const std::string& fallback) {
  std::string v = getEnv(name);
  return v.empty() ? fallback : v;
}

// The user's temporary directory.
std::string tempDir();

// "MURN" under LOCALAPPDATA (POSIX: LOCALAPPDATA, else XDG_DATA_HOME or ~/.local/share). Created
// (0755) on every call; a failure is ignored. "" when none of those is set: there is no shared
// fallback (a temporary folder common to all users), and the program does not start without a
// profile (hasProfile).
std::string dataDir();

// Whether the variables that name the user's own data folder are set (what dataDir needs);
// creates nothing.
bool hasProfile();

// The folder of the operating system's own programs (cmd.exe, PING.EXE): GetSystemDirectoryW on
// Windows ("C:\Windows\system32"), "/usr/bin" on POSIX; "" when it cannot be found. System
// programs are always started by full path from here (or from windowsDir), never by bare name,
// which Windows looks up in the program's own folder and the current one first.
std::string systemProgramDir();

// The Windows folder (GetWindowsDirectoryW), where explorer.exe lies; "/usr/bin" on POSIX; "" when
// it cannot be found.
std::string windowsDir();

// The user's own folders where the program's shortcuts lie: Windows the Start menu
// (FOLDERID_StartMenu, its "Programs" inside it) and the desktop (FOLDERID_Desktop); POSIX the
// applications folder under XDG_DATA_HOME (else ~/.local/share) and ~/Desktop. Those that cannot be
// found are left out.
std::vector<std::string> userShortcutFolders();

// Full path of the running executable; nullopt when it cannot be determined.
std::optional<std::string> exePath();

// `dir` and `name` joined with the platform's separator.
std::string joinPath(const std::string& dir, const std::string& name);

// The folder part of a path ("" when there is none).
std::string parentDir(const std::string& path);

}  // namespace murn
