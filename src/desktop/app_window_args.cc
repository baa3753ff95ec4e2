// The pure half of the app window: where browsers may be installed and how the window is asked for.
#include <string_view>

#include "desktop/app_window.h"
#include "util/strings.h"

namespace murn {
namespace {

struct Place {
  const char* var;
  const char* relPath;
};

// Edge is looked for under ProgramFiles(x86) first, Chrome under ProgramFiles first.
constexpr Place windowsPlaces[] = {
    {"ProgramFiles(x86)", R"(Microsoft\Edge\Application\msedge.exe)"},
    {"ProgramFiles", R"(Microsoft\Edge\Application\msedge.exe)"},
    {"LOCALAPPDATA", R"(Microsoft\Edge\Application\msedge.exe)"},
    {"ProgramFiles", R"(Google\Chrome\Application\chrome.exe)"},
    {"ProgramFiles(x86)", R"(Google\Chrome\Application\chrome.exe)"},
    {"LOCALAPPDATA", R"(Google\Chrome\Application\chrome.exe)"},
};

constexpr const char* posixNames[] = {"microsoft-edge", "google-chrome", "chromium",
                                      "chromium-browser"};

std::string joinWith(std::string dir, std::string_view name, char sep) {
  if (dir.back() != '/' && dir.back() != '\\') dir += sep;
  dir += name;
  return dir;
}

}  // namespace

std::vector<std::string> windowsBrowserCandidates(const EnvLookup& env) {
  std::vector<std::string> out;
  for (const Place& p : windowsPlaces) {
    std::string base = env(p.var);
    // An unset variable must not turn into a path relative to the current drive's root.
    if (!base.empty()) out.push_back(joinWith(std::move(base), p.relPath, '\\'));
  }
  return out;
}

std::vector<std::string> posixBrowserCandidates(const std::string& pathVar) {
  // An empty entry would mean the current folder; a browser is never taken from there.
  std::vector<std::string_view> dirs = splitNonEmpty(pathVar, ':');
  std::vector<std::string> out;
  for (const char* name : posixNames) {
    for (std::string_view dir : dirs) out.push_back(joinWith(std::string(dir), name, '/'));
  }
  return out;
}

std::string firstExisting(const std::vector<std::string>& candidates,
                          const std::function<bool(const std::string&)>& isFile) {
  for (const std::string& c : candidates) {
    if (isFile(c)) return c;
  }
  return "";
}

std::vector<std::string> appWindowArgs(const std::string& url, const std::string& profileDir) {
  return {
      "--app=" + url,         "--user-data-dir=" + profileDir, "--window-size=460,820",
      "--no-first-run",       "--no-default-browser-check",    "--disable-features=Translate",
      "--disable-extensions",
  };
}

}  // namespace murn
