// Windows command lines, quoted so that CommandLineToArgvW (and the C runtime's parser, which
// agrees with it here) gives every argument back unchanged. The one quoting of the program: process
// starts and the elevated start use it. Pure; any thread; tested on every platform.
#pragma once

#include <string>
#include <vector>

namespace murn {

// The arguments alone, each quoted as needed and separated by one space: the parameters of
// ShellExecuteW, which takes the program apart.
std::string windowsArguments(const std::vector<std::string>& args);

// The whole command line: `program` (wrapped in double quotes when empty or holding a space or a
// tab, never escaped, as the program name is parsed without backslash rules) and the arguments.
std::string windowsCommandLine(const std::string& program, const std::vector<std::string>& args);

}  // namespace murn
