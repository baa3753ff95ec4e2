// The shape shared by the two ways of running the core: directly, or through the elevated helper.
//
// A launcher gets the core executable, the configuration file, a line callback and an exit queue.
// On success it returns a stop function. From then on every output line of the core reaches the
// callback, in order, from one background task; when the core (or the link to it) ends, exactly one
// text describing the end goes on the exit queue, after the last line. The stop function may be
// called from any thread any number of times; it acts once and does not wait for the core to end.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "util/result.h"
#include "util/slot.h"

namespace murn {

using LineFn = std::function<void(const std::string& line)>;
using ExitQueue = std::shared_ptr<Slot<std::string>>;
using StopFn = std::function<void()>;
using Launcher = std::function<Result<StopFn>(const std::string& corePath,
                                              const std::string& configPath, LineFn onLine,
                                              ExitQueue exits)>;

// Exit texts for a process end: "код 0" for a zero exit code, "exit status N" otherwise.
std::string exitText(int code);

}  // namespace murn
