// A program run as another user of the machine: uid and gid 65534 (nobody) without groups,
// through /usr/bin/setpriv, which needs root (Linux; elsewhere the start fails).
#pragma once

#include <string>
#include <vector>

namespace murn::test {

// Runs `args` (the program and its arguments) as uid/gid 65534 until it ends; its standard output
// and error merged, or "start failed: ..." when setpriv could not be started.
std::string asOtherUser(const std::vector<std::string>& args);

}  // namespace murn::test
