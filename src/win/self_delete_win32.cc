#include "os/process.h"
#include "win/self_delete.h"

namespace murn {

PathStyle hostPathStyle() {
  return PathStyle::windows;
}

Status startSelfDelete(const std::string& dir) {
  DetachedCommand cmd = selfDeleteCommand(dir, PathStyle::windows);
  // A child of the process layer runs hidden (CREATE_NO_WINDOW) and may be left running: the
  // handles close here, the command interpreter goes on after this process has ended.
  auto child = ChildProcess::start(cmd.program, cmd.args, cmd.workDir);
  if (!child) return std::unexpected(child.error());
  return {};
}

}  // namespace murn
