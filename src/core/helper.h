// The elevated side of the helper protocol (see elevated_helper.h). Reads the one-time token from
// the file the program named and removes the file, connects back to the program, proves itself
// with the token, runs the core exactly as the direct launch does, streams its
// output as "LOG " lines, stops it on "STOP" or when the connection goes, and reports its end with
// "EXIT <text>". A core that ended by itself is started again, with the same configuration, on
// "RUN"; "STOP" or the link's loss then ends the helper. Three tasks: the caller's (the runs), the
// link's I/O thread (the commands) and the launcher's. Reports nothing anywhere else: no message
// boxes, no files.
#pragma once

#include <string>

#include "core/launcher.h"

namespace murn {

// Exit codes of the helper role.
inline constexpr int helperNoConnection = 2;
inline constexpr int helperNoCore = 3;
inline constexpr int helperStartFailed = 4;
inline constexpr int helperNoToken = 5;  // the token file could not be read

// Runs the whole helper role and returns its exit code. `startCore` is the direct launch that
// fails with the bare reason (launchCore): a core that cannot start is reported as "EXIT <reason>",
// and the program's side wraps that reason in its own sentence once.
int runHelper(const std::string& address, const std::string& tokenFile,
              const std::string& configPath, const std::string& corePath,
              const Launcher& startCore);

}  // namespace murn
