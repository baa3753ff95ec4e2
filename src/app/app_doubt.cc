// What the program does when it has reason to doubt a connection that shows as on.
#include "app/app.h"

namespace murn {

void App::doubt(const std::string& reason) {
  Core::Snapshot snap = core.snapshot();
  if (snap.state != CoreState::on && snap.state != CoreState::starting) return;
  core.log.add(reason + ": проверяем соединение");
  health.checkNow();
}

}  // namespace murn
