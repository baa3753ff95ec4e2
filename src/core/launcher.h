// What both launchers of the core (the direct one and the elevated helper) take and give back.
//
// A launcher starts the core for one configuration file. Every output line reaches the line
// callback, in order, from one background task. When the core (or the link to it) ends, exactly one
// text describing the end is offered to the exit queue, after the last line has been delivered:
// "код 0", "exit status N", the text of a failed wait, or a text of the helper. The queue is shared
// because the launcher's tasks may outlive the caller's wait. The stop function may be called from
// any thread any number of times; it acts once and does not wait for the core to end.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/output_log.h"
#include "util/result.h"
#include "util/slot.h"

namespace murn {

using ExitQueue = std::shared_ptr<Slot<std::string>>;
using StopFn = std::function<void()>;

using Launcher = std::function<Result<StopFn>(
    const std::string& coreExe, const std::string& configPath, LineFn onLine, ExitQueue exits)>;

// The exit text for an exit code: "код 0" for 0, "exit status N" otherwise. Exit codes are the
// unsigned 32-bit numbers Windows reports: a crash is "exit status 3221225477", as the core itself
// prints its codes, never a negative number.
inline std::string exitText(uint32_t code) {
  return code == 0 ? "код 0" : "exit status " + std::to_string(code);
}

}  // namespace murn
