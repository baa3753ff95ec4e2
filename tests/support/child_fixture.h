// Where the child program of the process tests lies (built beside the test program), and reading a
// child's whole output.
#pragma once

#include <string>
#include <vector>

#include "os/process.h"

namespace murn::test {

// Full path of the child program, with ".exe" where the file has it.
std::string childFixture();

// Everything the child writes until its output ends, carriage returns removed.
std::string readAll(ChildProcess& child);

// The output split at newlines (a last line without newline counts too).
std::vector<std::string> splitLines(const std::string& text);

}  // namespace murn::test
