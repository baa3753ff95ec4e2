#include "os/process.h"
#include "win/self_delete.h"

namespace murn {

PathStyle hostPathStyle() {
  return PathStyle::posix;
}

Status startSelfDelete(const std::string& dir) {
  DetachedCommand cmd = selfDeleteCommand(dir, PathStyle::posix);
  return startDetached(cmd.program, cmd.args, /*hidden=*/true, cmd.workDir);
}

}  // namespace murn
