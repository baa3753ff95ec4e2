// The system asking this program to end: on Windows the end of the user's session (logoff, shut
// down, restart), on POSIX the signals SIGTERM, SIGINT and SIGHUP.
#pragma once

#include <functional>

namespace murn {

// From now on calls `end` when the system asks the program to end, on a thread of its own (never
// inside a signal handler). `end` is meant to run the exit sequence and end the process; should
// it return, a later request calls it again. Once per process.
//
// Windows: that thread owns the hidden top-level window of os/session_window.h (created, never
// shown: a message-only window gets no session messages). It answers WM_QUERYENDSESSION with TRUE
// and calls `end` for WM_ENDSESSION with wParam TRUE before its window procedure returns, as
// Windows may end the process right after. Where no window can be made (no desktop), the program
// goes on without. POSIX: handlers of the three signals write a byte to a pipe that the thread
// reads.
void onEndRequest(std::function<void()> end);

}  // namespace murn
