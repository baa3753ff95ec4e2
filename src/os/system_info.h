// What the program tells a subscription server about the system it runs on. Any thread.
#pragma once

#include <string>

namespace murn {

// The system's name as providers' panels list devices: "Windows" (the Linux build: "Linux").
std::string systemName();

// The system's version: "10.0.22631" on Windows (major.minor.build, as the kernel reports it,
// not as a compatibility shim would), the kernel release on Linux; "" when it cannot be read.
std::string systemVersion();

}  // namespace murn
