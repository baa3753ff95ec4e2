#include <mutex>
#include <thread>

#include "os/end_request.h"
#include "os/session_window.h"
#include "os/win32_api.h"
#include "util/mutex.h"
#include "util/thread_start.h"

namespace murn {
namespace {

// What the window calls; set from any thread, read on the window's.
Mutex handlersMu;
std::function<void()> onEnd GUARDED_BY(handlersMu);
std::function<void()> onResume GUARDED_BY(handlersMu);

std::function<void()> endHandler() {
  MutexLock lock(handlersMu);
  return onEnd;
}

std::function<void()> resumeHandler() {
  MutexLock lock(handlersMu);
  return onResume;
}

LRESULT CALLBACK sessionWindowProc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_QUERYENDSESSION:
      return TRUE;  // never hold a logoff up
    case WM_ENDSESSION:
      // The session ends: Windows may end the process once this returns.
      if (std::function<void()> end = endHandler(); wp && end) end();
      return 0;
    case WM_POWERBROADCAST:
      if (std::function<void()> resumed = resumeHandler();
          wp == PBT_APMRESUMEAUTOMATIC && resumed) {
        resumed();
      }
      return TRUE;
    default:
      return DefWindowProcW(w, msg, wp, lp);
  }
}

void runSessionWindow() {
  HINSTANCE self = GetModuleHandleW(nullptr);
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = sessionWindowProc;
  wc.hInstance = self;
  wc.lpszClassName = L"MURN.SessionEnd";
  if (!RegisterClassExW(&wc)) return;
  // A top-level window that is never shown; no title, so that nothing looks for it by name.
  HWND w = CreateWindowExW(WS_EX_TOOLWINDOW, wc.lpszClassName, L"", WS_POPUP, 0, 0, 0, 0, nullptr,
                           nullptr, self, nullptr);
  if (!w) return;  // no desktop: the program goes on without
  MSG m;
  while (GetMessageW(&m, nullptr, 0, 0) > 0) {
    TranslateMessage(&m);
    DispatchMessageW(&m);
  }
}

}  // namespace

void onSessionEnd(std::function<void()> end) {
  MutexLock lock(handlersMu);
  onEnd = std::move(end);
}

void onSessionResume(std::function<void()> resumed) {
  MutexLock lock(handlersMu);
  onResume = std::move(resumed);
}

void startSessionWindow() {
  static std::once_flag once;
  std::call_once(once, [] { startThread(runSessionWindow).detach(); });
}

void onEndRequest(std::function<void()> end) {
  onSessionEnd(std::move(end));
  startSessionWindow();
}

}  // namespace murn
