#include "os/system_info.h"

#include <sys/utsname.h>

namespace murn {

std::string systemName() {
  return "Linux";
}

std::string systemVersion() {
  struct utsname u {};
  if (::uname(&u) != 0) return "";
  return u.release;
}

}  // namespace murn
