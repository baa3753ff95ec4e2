// Messages to the program's hidden session window (os/session_window.h) as Windows would send
// them, for the tests of the Windows build. Any thread.
#pragma once

#include <chrono>

namespace murn::test {

// Waits up to `limit` for the window and posts it WM_POWERBROADCAST with PBT_APMRESUMEAUTOMATIC;
// false when there is no such window (POSIX: never one).
bool postResume(std::chrono::milliseconds limit);

}  // namespace murn::test
