/*
 * Answers each path question from environment variables, fixed strings or the /proc link of the
 * running process. Variables are read anew on each call, so a value set through setEnv shows in
 * the next result. The folder functions build their results with joinPath, which does not look at
 * the disk; of them, dataDir alone creates what it names.
 */
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "os/files.h"
#include "os/paths.h"

namespace murn {

std::string getEnv(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  return v ? v : "";
}

void setEnv(const std::string& name, const std::string& value) {
  ::setenv(name.c_str(), value.c_str(), 1);
}

void unsetEnv(const std::string& name) {
  ::unsetenv(name.c_str());
}

std::string tempDir() {
  std::string dir = envOr("TMPDIR", "/tmp");
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir;
}

// The tests must stay those of dataDir. With XDG_DATA_HOME="data" and the other two unset, this
// gives false and dataDir gives "".
bool hasProfile() {
  std::string xdg = getEnv("XDG_DATA_HOME");
  return !getEnv("LOCALAPPDATA").empty() || (!xdg.empty() && xdg[0] == '/') ||
         !getEnv("HOME").empty();
}

std::string dataDir() {
  std::string base = getEnv("LOCALAPPDATA");
  if (base.empty()) {
    // Only an absolute XDG_DATA_HOME counts, as the XDG rules say.
    std::string xdg = getEnv("XDG_DATA_HOME");
    std::string home = getEnv("HOME");
    if (!xdg.empty() && xdg[0] == '/') {
      base = xdg;
    } else if (!home.empty()) {
      base = joinPath(joinPath(home, ".local"), "share");
    }
  }
  // No profile: no folder at all, never a shared one that another user could prepare.
  if (base.empty()) return "";
  std::string dir = joinPath(base, "MURN");
  (void)makeDirs(dir);
  return dir;
}

std::vector<std::string> userShortcutFolders() {
  std::vector<std::string> folders;
  std::string xdg = getEnv("XDG_DATA_HOME");
  std::string home = getEnv("HOME");
  if (!xdg.empty() && xdg[0] == '/') {
    folders.push_back(joinPath(xdg, "applications"));
  } else if (!home.empty()) {
    folders.push_back(joinPath(joinPath(joinPath(home, ".local"), "share"), "applications"));
  }
  if (!home.empty()) folders.push_back(joinPath(home, "Desktop"));
  return folders;
}

std::string systemProgramDir() {
  return "/usr/bin";
}

std::string windowsDir() {
  return "/usr/bin";
}

std::optional<std::string> exePath() {
  std::vector<char> buf(4096);
  for (;;) {
    ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return std::nullopt;
    // readlink cuts a long target without an error and adds no terminator. A result of 4096 in a
    // 4096-byte buffer may therefore be cut, and is read again with 8192.
    if (static_cast<size_t>(n) < buf.size()) return std::string(buf.data(), static_cast<size_t>(n));
    buf.resize(buf.size() * 2);
  }
}

std::string joinPath(const std::string& dir, const std::string& name) {
  // Without this, "x" under an empty folder would become "/x", a path from the root.
  if (dir.empty()) return name;
  if (dir.back() == '/') return dir + name;
  return dir + '/' + name;
}

std::string parentDir(const std::string& path) {
  size_t pos = path.find_last_of('/');
  if (pos == std::string::npos) return "";
  // The cut at position 0 would leave "", which means no folder part: "/x" gives "/".
  if (pos == 0) return "/";
  return path.substr(0, pos);
}

}  // namespace murn
