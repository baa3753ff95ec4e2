// The program's URL scheme: links that begin with "murn:" start the program with the link as its
// one argument. Registered per user under HKEY_CURRENT_USER\Software\Classes\murn through the
// registry layer, so no administrator rights are needed. The entry calls it on every start of the
// first instance. Any thread; no state.
#pragma once

#include <string>

namespace murn {

inline constexpr const char* protocolKey = "Software\\Classes\\murn";

// Writes the scheme's three keys and four values for `exePath` (the full path of the running
// executable). A key that cannot be created is skipped with its values; nothing is reported.
void registerProtocol(const std::string& exePath);

}  // namespace murn
