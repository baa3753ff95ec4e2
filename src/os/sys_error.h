// Failures of operating-system calls as Error values: the system's own description of the status
// (strerror on POSIX, FormatMessageW on Windows) with the status number in `code`. The one place
// where each platform turns its error numbers into text. Pure; any thread.
#pragma once

#include "util/result.h"

namespace murn {

// The error for an errno value (POSIX) or a Windows status code.
Error sysError(long code);

// The error for the calling thread's last failure: errno, or GetLastError() on Windows.
Error lastSysError();

}  // namespace murn
