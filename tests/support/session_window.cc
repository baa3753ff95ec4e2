/*
 * Looks for the window every 20 ms until the limit and posts the resume message to the first one
 * found; on other platforms it returns false at once.
 */
#include "support/session_window.h"

#include <thread>

#ifdef _WIN32
#include <windows.h>
#endif

namespace murn::test {

bool postResume(std::chrono::milliseconds limit) {
#ifdef _WIN32
  for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;
       std::this_thread::sleep_for(std::chrono::milliseconds(20))) {
    HWND w = FindWindowExW(nullptr, nullptr, L"MURN.SessionEnd", nullptr);
    if (w) return PostMessageW(w, WM_POWERBROADCAST, PBT_APMRESUMEAUTOMATIC, 0) != 0;
  }
#else
  (void)limit;
#endif
  return false;
}

}  // namespace murn::test
