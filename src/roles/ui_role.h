// The UI role: the running instance and the life it leads. The UI program that manages to listen
// on 127.0.0.1:<uiPort> is the running instance; any other start hands its import link over to it
// through "/api/show" and ends.
//
// The running instance starts up on the main thread (steps that change the App before any other
// task exists), then serves HTTP there; the window watcher (PageWatch::watch, ending with the
// App's shutdown hook and code 0) and the window opener run as threads of their own. shutdown()
// ends the process from the watcher or the quit task.
#pragma once

#include <string>
#include <vector>

#include "app/app.h"

namespace murn {

// The first argument that begins with "murn://" (any letter case), parses as a URL and carries in
// its query parameter "url" (form-decoded) a link that validImportURL accepts: that link, as
// decoded. "" when no argument qualifies.
std::string importArg(const std::vector<std::string>& args, const std::string& siteBase);

// The running instance from start-up to its end, on the calling thread; `server` listens already
// and `link` is the import link of the command line ("" for none). Starts the window watcher and
// the window opener, prints the page address (announcePage), then serves. Serving ends only when
// the listener fails: then the exit sequence runs through app.opts.shutdown(0), which never
// returns in the program. Where that hook returns (tests), it returns once the watcher and the
// opener have ended, so the App may go.
void runInstance(App& app, HttpServer& server, const std::string& link);

// The exit sequence: stops the core for good (no launch may start or switch the system proxy on
// afterwards), restores a system proxy left behind, deletes instance.json and ends the process at
// once with `code`. Takes no lock of the App; failures are ignored.
[[noreturn]] void shutdown(App& app, int code);

}  // namespace murn
