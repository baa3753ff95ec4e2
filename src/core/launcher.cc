/*
 * Words a process exit code, giving zero its own text.
 */
#include "core/launcher.h"

namespace murn {

std::string exitText(int code) {
  return code == 0 ? "код 0" : "exit status " + std::to_string(code);
}

}  // namespace murn
