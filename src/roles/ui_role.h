// The UI role: the running instance and the life it leads. The UI program that manages to listen
// on 127.0.0.1:<uiPort> is the running instance; any other start hands its import link over to it
// through "/api/show" and ends.
//
// The running instance starts up on the main thread (steps that change the App before any other
// task exists), then serves HTTP there; the window watcher and the window opener run as tasks of
// their own. shutdown() ends the process from the watcher or the quit task.
#pragma once

#include <string>
#include <vector>

#include "app/app.h"

namespace murn {

// The first argument that begins with "murn://" (any letter case), parses as a URL and carries in
// its query parameter "url" (form-decoded) a link that validImportURL accepts: that link, as
// decoded. "" when no argument qualifies.
std::string importArg(const std::vector<std::string>& args, const std::string& siteBase);

// Whether the instance should end now: no event stream is open and the last one closed (or the
// start, when none was ever open) lies longer back than the grace of the App's options.
// Takes listenersMu only.
bool windowGone(App& app, App::Clock::time_point now);

// The window watcher: every watch period, windowGone; when it holds, the App's shutdown with code
// 0 (which never returns in the program; in tests the watcher returns after it).
void watchWindow(App& app);

// The exit sequence: stops the core, restores a system proxy left behind, deletes instance.json
// and ends the process at once with `code`. Takes no lock of the App; failures are ignored.
[[noreturn]] void shutdown(App& app, int code);

}  // namespace murn
