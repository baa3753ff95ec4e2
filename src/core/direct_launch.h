// The direct launcher: the core as a hidden child process of this program, with its command line
//   CORE run -c CONFIG -D <folder of CONFIG> --disable-color
// standard output and standard error merged on one pipe and standard input from the null device.
// Fulfils the launcher contract of core/launcher.h. Two detached tasks per launch: the pump
// (pipeLines into the line callback) and the exit reporter (waits for the process, then for the
// pump, then offers the exit text). Any thread may call it; it holds no lock.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "core/launcher.h"

namespace murn {

// Fails with "не удалось запустить ядро: <reason>" when the process cannot be started; nothing is
// left running then. The stop function terminates the process by force on its first call (exit
// text "exit status 1") and does nothing afterwards.
[[nodiscard]] Result<StopFn> startDirect(const std::string& coreExe, const std::string& configPath,
                                         LineFn onLine, ExitQueue exits);

// The same launch, failing with the bare reason the operating system gave. The elevated helper
// runs the core through it and reports that reason as its exit text; the program's side then
// embeds it in its own sentence.
[[nodiscard]] Result<StopFn> launchCore(const std::string& coreExe, const std::string& configPath,
                                        LineFn onLine, ExitQueue exits);

// The elevated helper's launch: like launchCore, but the stop asks the core to end
// (ChildProcess::terminate) and waits up to `stopGrace` for it before it terminates it by force. A
// core with a TUN interface takes its routes and routing rules back when it ends on the request;
// ended by force on Linux, it would leave its rules behind. The exit text is then the core's own
// ("код 0" for a clean stop). The stop blocks its caller for as long as the core takes.
inline constexpr std::chrono::milliseconds stopGrace{3000};
[[nodiscard]] Result<StopFn> launchCoreGently(const std::string& coreExe,
                                              const std::string& configPath, LineFn onLine,
                                              ExitQueue exits);

// startDirect with the stop of launchCoreGently: mode "tun" in an elevated program.
[[nodiscard]] Result<StopFn> startDirectGently(const std::string& coreExe,
                                               const std::string& configPath, LineFn onLine,
                                               ExitQueue exits);

// The core's arguments for a configuration file (without the program itself).
std::vector<std::string> coreArgs(const std::string& configPath);

}  // namespace murn
