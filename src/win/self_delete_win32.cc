#include "os/process.h"
#include "win/self_delete.h"

namespace murn {

PathStyle hostPathStyle() {
  return PathStyle::windows;
}

Status startSelfDelete(const std::string& dir) {
  DetachedCommand cmd = selfDeleteCommand(dir, PathStyle::windows);
  // Detached, not supervised: a supervised child would end with this process, before its work.
  return startDetached(cmd.program, cmd.args, /*hidden=*/true, cmd.workDir);
}

}  // namespace murn
