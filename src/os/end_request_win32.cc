#include <thread>

#include "os/end_request.h"
#include "os/win32_api.h"
#include "util/thread_start.h"

namespace murn {
namespace {

std::function<void()> onEnd;  // set before the window exists

LRESULT CALLBACK sessionWindowProc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_QUERYENDSESSION:
      return TRUE;  // never hold a logoff up
    case WM_ENDSESSION:
      if (wp) onEnd();  // the session ends: Windows may end the process once this returns
      return 0;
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

void onEndRequest(std::function<void()> end) {
  onEnd = std::move(end);
  startThread(runSessionWindow).detach();
}

}  // namespace murn
