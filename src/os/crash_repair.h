// The last act of a process that dies of a fatal error: it starts one program, detached, that
// repairs what the dying process would leave behind (the system proxy pointing at a dead port).
// Fatal errors: std::terminate (an exception nobody catches, among others), on Windows an
// unhandled structured exception (from the unhandled-exception filter), on POSIX the fault signals
// SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP and SIGSYS. After the start the process dies
// as it would have without: through what the signal did before (its default action, or a
// sanitizer's report), through the terminate handler that was there before (which aborts), or
// with the exception's code.
#pragma once

#include <string>
#include <vector>

namespace murn {

// From now on a fatal error starts `program` with `args`, once, with its standard streams on the
// null device, in a session of its own (POSIX) or outside any job of this process (Windows, where
// the job allows it). Everything the start needs is prepared here: at the time of the fault only
// calls that are safe there run (_Fork, execve; CreateProcessW). Once per process, from the main
// thread, before the program starts its threads. A stack overflow is caught on every thread: the
// main thread and every thread started by startThread (util/thread_start.h) get room for the
// repair beside their stack (POSIX: an alternate signal stack of their own; Windows: a stack
// guarantee, and the repair starts from a vectored handler at the overflow itself).
void onFatalErrorStart(const std::string& program, const std::vector<std::string>& args);

}  // namespace murn
