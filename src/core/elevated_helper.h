// Running the core through an elevated copy of this program (mode "tun" without administrator
// rights). The program listens on 127.0.0.1:0, writes a one-time token to the file TOKEN-FILE
// beside the configuration (mode 0600, in the user's own data folder: only the user and the
// administrator can read it), asks for an elevated start of itself with
// "--helper ADDRESS TOKEN-FILE CONFIG CORE", and takes the first connection that sends the token
// (LineListener::acceptOne); the token never appears on a command line, which every user of the
// machine can read. Then it reads the helper's line protocol:
//   helper -> program: TOKEN, then "LOG <line>"..., then "EXIT <exit text>" (or only "EXIT ...")
//   program -> helper: "STOP"
// The connection is the lifeline: when it breaks, the helper kills the core.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "core/launcher.h"

namespace murn {

struct HelperOptions {
  // Starts the program's own executable with administrator rights (runElevated in the program;
  // tests start a plain child). Returns once the start was accepted or refused.
  std::function<Status(const std::string& program, const std::vector<std::string>& args)> elevate;
  std::string selfPath;                          // the program's own executable
  std::chrono::milliseconds acceptLimit{90000};  // from the granted start to the connection
  std::chrono::milliseconds tokenLimit{10000};   // from the connection to the end of the token line
};

// The token file's name, in the folder of the configuration file.
inline constexpr const char* helperTokenName = "helper.token";

// The launcher: blocks through the elevation prompt and the hand-shake. Errors are complete
// user-facing messages (or the listener's or the token file's error text). The token file is gone
// when it returns, whatever the outcome (the helper removes it as soon as it has read it).
[[nodiscard]] Result<StopFn> startViaHelper(const HelperOptions& opts, const std::string& corePath,
                                            const std::string& configPath, LineFn onLine,
                                            ExitQueue exits);

}  // namespace murn
