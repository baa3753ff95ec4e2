// Running the core through an elevated copy of this program (mode "tun" without administrator
// rights). The program listens on 127.0.0.1:0, writes a one-time token to the file TOKEN-FILE
// beside the configuration (mode 0600, in the user's own data folder: only the user and the
// administrator can read it), asks for an elevated start of itself with
// "--helper ADDRESS TOKEN-FILE CONFIG CORE", and takes the first connection that sends the token
// (LineListener::acceptOne); the token never appears on a command line, which every user of the
// machine can read. Then it reads the helper's line protocol:
//   helper -> program: TOKEN, then "LOG <line>"..., then "EXIT <exit text>" (or only "EXIT ...")
//   program -> helper: "STOP"
// A core that ended by itself leaves the helper waiting on the link: "RUN" starts the core again
// with the same configuration (again "LOG"... and "EXIT ..."), "STOP" ends the helper.
// The connection is the lifeline: when it breaks, the helper kills the core.
// Any thread may call these launchers; they block through the elevation and the hand-shake.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "core/launcher.h"
#include "util/mutex.h"

namespace murn {

class LineLink;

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

// The helper of the latest launch kept, so that its core can start again without asking for
// elevation a second time. mu_ guards the kept link and is held only to read or write it.
class HelperSession {
 public:
  // The launcher: blocks through the elevation prompt and the hand-shake. Errors are complete
  // user-facing messages (or the listener's or the token file's error text). The token file is
  // gone when it returns, whatever the outcome (the helper removes it as soon as it has read it).
  // The helper is kept for restart().
  [[nodiscard]] Result<StopFn> start(const HelperOptions& opts, const std::string& corePath,
                                     const std::string& configPath, LineFn onLine, ExitQueue exits)
      EXCLUDES(mu_);
  // Sends "RUN" to the helper kept by start(), whose core has reported its end, and follows that
  // run as a launcher would; fails with "связь с помощником потеряна" when no such helper waits
  // (never started, stopped, or its link gone). Never asks for elevation.
  [[nodiscard]] Result<StopFn> restart(LineFn onLine, ExitQueue exits) EXCLUDES(mu_);

 private:
  Mutex mu_;
  std::shared_ptr<LineLink> link_ GUARDED_BY(mu_);
  std::shared_ptr<std::atomic<bool>> idle_ GUARDED_BY(mu_);  // the helper waits for a command
};

}  // namespace murn
