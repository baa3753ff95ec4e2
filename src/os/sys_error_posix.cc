#include "os/sys_error.h"

#include <cerrno>
#include <cstring>

namespace murn {

Error sysError(long code) {
  char buf[256];
  // GNU strerror_r returns the text, which may or may not live in buf.
  const char* text = strerror_r(static_cast<int>(code), buf, sizeof buf);
  return Error{text, code};
}

Error lastSysError() {
  return sysError(errno);
}

}  // namespace murn
