#include <atomic>
#include <csignal>
#include <cstdlib>
#include <exception>

#include "os/crash_repair.h"
#include "os/win32_api.h"
#include "os/windows_command_line.h"
#include "util/thread_start.h"

namespace murn {
namespace {

// Prepared once, read at the time of the fault only.
std::wstring programW;
std::wstring commandLineW;  // CreateProcessW may write into it
std::atomic<bool> started{false};
std::terminate_handler earlierTerminate = nullptr;

void startRepair() {
  if (programW.empty() || started.exchange(true)) return;
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESHOWWINDOW;
  si.wShowWindow = SW_HIDE;
  PROCESS_INFORMATION pi{};
  DWORD flags = CREATE_NO_WINDOW | CREATE_NEW_PROCESS_GROUP;
  // Outside the job of this process where the job allows it: a job that ends its processes with
  // this one would take the repair with it.
  BOOL ok = CreateProcessW(programW.c_str(), commandLineW.data(), nullptr, nullptr, FALSE,
                           flags | CREATE_BREAKAWAY_FROM_JOB, nullptr, nullptr, &si, &pi);
  if (!ok) {
    ok = CreateProcessW(programW.c_str(), commandLineW.data(), nullptr, nullptr, FALSE, flags,
                        nullptr, nullptr, &si, &pi);
  }
  if (ok) {
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
  }
}

// A stack overflow is fatal in this program (nothing catches a system exception), and the faulting
// thread has only its guaranteed stack left: the repair starts at once, from the first handler
// that sees it, before the search for a handler uses that room up. Anything else goes on to the
// program's handlers and, unhandled, to onUnhandled.
LONG WINAPI onOverflow(EXCEPTION_POINTERS* e) {
  if (e->ExceptionRecord->ExceptionCode == EXCEPTION_STACK_OVERFLOW) startRepair();
  return EXCEPTION_CONTINUE_SEARCH;
}

// Room on the calling thread's stack that the system keeps free for the handlers of a stack
// overflow on it: enough to start a process.
void guardThreadStack() {
  ULONG room = 64 * 1024;
  SetThreadStackGuarantee(&room);
}

LONG WINAPI onUnhandled(EXCEPTION_POINTERS*) {
  startRepair();
  return EXCEPTION_EXECUTE_HANDLER;  // the process ends with the exception's code
}

extern "C" void onAbort(int) {
  startRepair();  // abort() then ends the process
}

[[noreturn]] void onTerminate() {
  startRepair();
  if (earlierTerminate) earlierTerminate();
  std::abort();
}

}  // namespace

void onFatalErrorStart(const std::string& program, const std::vector<std::string>& args) {
  std::optional<std::wstring> p = u16(program);
  std::optional<std::wstring> cmd = u16(windowsCommandLine(program, args));
  if (!p || !cmd) return;
  programW = *p;
  commandLineW = *cmd;
  guardThreadStack();
  setThreadStartHook(guardThreadStack);
  AddVectoredExceptionHandler(1, onOverflow);
  SetUnhandledExceptionFilter(onUnhandled);
  std::signal(SIGABRT, onAbort);
  earlierTerminate = std::set_terminate(onTerminate);
}

}  // namespace murn
