// The program's one hidden top-level window on Windows, which takes the system's messages to the
// running instance: the end of the session (os/end_request.h) and the resume from sleep
// (os/wake_watch.h). It lives on a thread of its own with its message loop, made at the first
// start() and kept until the process ends; where no window can be made (no desktop) there is
// none, and nothing is reported. Implemented in end_request_win32.cc; POSIX has no such window.
#pragma once

#include <functional>

namespace murn {

// What the window does with its messages; each runs on the window's thread. Set before start();
// a later set takes effect for the messages after it. Any thread.
void onSessionEnd(std::function<void()> end);
void onSessionResume(std::function<void()> resumed);

// Makes the window and its thread once; later calls do nothing.
void startSessionWindow();

}  // namespace murn
