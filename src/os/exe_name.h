// How executable files are named on this platform. Constants only.
#pragma once

namespace murn {

#ifdef _WIN32
inline constexpr const char* exeSuffix = ".exe";
#else
inline constexpr const char* exeSuffix = "";
#endif

}  // namespace murn
