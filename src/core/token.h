// Session and helper tokens: 16 bytes from the system's strong random source written as 32
// lowercase hexadecimal characters. Any thread; never fails (a broken random source stops the
// process, see os/random.h).
#pragma once

#include <string>

namespace murn {

std::string randToken();

}  // namespace murn
