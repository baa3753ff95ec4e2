// The process entry and the life of the running instance. One executable plays several roles,
// chosen from the command line at every start: the elevated helper, the uninstaller, and the UI
// program. The UI program that manages to listen on 127.0.0.1:<uiPort> is the running instance;
// any other start hands its import link over to it through "/api/show" and ends.
//
// The running instance starts up on the main thread (steps that change the App without locks,
// before any other task exists), then serves HTTP there; the window watcher and the window opener
// run as tasks of their own. shutdown() ends the process from the watcher or the quit task.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "main/app.h"
#include "util/result.h"

namespace murn {

inline constexpr const char* kInstanceFile = "instance.json";

enum class Role { helper, uninstaller, ui };

// `args` is the whole command line, the program path first: exactly six entries with "--helper"
// first are the helper, exactly two with "--uninstall" the uninstaller, anything else the UI.
Role roleOf(const std::vector<std::string>& args);

// The first argument that begins with "murn://" (any letter case), parses as a URL and carries in
// its query parameter "url" (form-decoded) a link that validImportURL accepts: that link, as
// decoded. "" when no argument qualifies.
std::string importArg(const std::vector<std::string>& args, const std::string& siteBase);

// instance.json in `dataDir`: {"Token":"<token>"}, written whole with mode 0600.
[[nodiscard]] Status writeInstanceFile(const std::string& dataDir, const std::string& token);
// The token of instance.json; nullopt when the file is missing, unreadable or not a JSON object
// (a missing or non-text "Token" reads as "").
std::optional<std::string> readInstanceToken(const std::string& dataDir);

// The hand-over of a second start: POSTs {"import": link} to "/api/show" on `port` with the token
// of instance.json (5 s in all). True when any HTTP reply came, whatever its status.
bool handOver(int port, const std::string& dataDir, const std::string& link);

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

// For the uninstaller: asks the instance on `port` (token from instance.json in `dataDir`) to quit,
// then waits, with at most 25 probes, until the port is free. Returns at once without a file or
// with an empty token.
void quitRunning(int port, const std::string& dataDir);
void quitRunning();  // uiPort and the data directory

// The whole process: the role of `args` (program path first). Returns when the process should
// end with exit code 0.
void runMain(const std::vector<std::string>& args);

}  // namespace murn
