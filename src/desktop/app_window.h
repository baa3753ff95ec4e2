// The app window: shows the page in a chromeless window of an installed Chromium-based browser
// (Microsoft Edge, else Google Chrome; on Linux the first of microsoft-edge, google-chrome,
// chromium, chromium-browser on PATH) with a profile of its own in the folder "ui" of the data
// directory. Without such a browser, or when it cannot be started, the page opens in the default
// browser.
//
// The browser is started and forgotten: no handle is kept and nothing waits for it; whether the
// window is open is learned from the page's event stream. No state and no lock: any thread may
// call these, and two calls at once simply start two windows.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace murn {

// Reads one environment variable ("" when unset).
using EnvLookup = std::function<std::string(const std::string&)>;

// The six Windows places of Edge and Chrome, in the order they are tried: Edge under
// ProgramFiles(x86), ProgramFiles, LOCALAPPDATA, then Chrome under ProgramFiles,
// ProgramFiles(x86), LOCALAPPDATA. A place whose variable is unset or empty is left out. Pure.
std::vector<std::string> windowsBrowserCandidates(const EnvLookup& env);

// The Linux substitute: microsoft-edge, google-chrome, chromium and chromium-browser, each looked
// for in every folder of `pathVar` (a PATH value, ':'-separated; empty entries ignored) before the
// next name is tried. Pure.
std::vector<std::string> posixBrowserCandidates(const std::string& pathVar);

// The candidates of the platform the program runs on, read from the current environment.
std::vector<std::string> browserCandidates();

// The first of `candidates` for which `isFile` holds (exists and is not a folder); "" when none.
std::string firstExisting(const std::vector<std::string>& candidates,
                          const std::function<bool(const std::string&)>& isFile);

// The seven arguments of the app window for the page at `url`, with the browser profile in
// `profileDir`. Pure.
std::vector<std::string> appWindowArgs(const std::string& url, const std::string& profileDir);

// Full path of the browser to use, "" when none is installed.
std::string findBrowser();

// Opens the page at `url` in the app window, else in the default browser. Returns once the
// browser process has started; reports nothing.
void openAppWindow(const std::string& url);

}  // namespace murn
