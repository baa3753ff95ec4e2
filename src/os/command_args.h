// The program's own command-line arguments as UTF-8, the program name first. On Windows they come
// from GetCommandLineW split by CommandLineToArgvW (argv of main is in the ANSI code page there and
// loses Cyrillic); elsewhere argv as given. Any thread.
#pragma once

#include <string>
#include <vector>

namespace murn {

std::vector<std::string> commandArgs(int argc, char** argv);

}  // namespace murn
