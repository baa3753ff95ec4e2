#include "core/core.h"

namespace murn {

void Core::Stop() {
  {
    std::lock_guard lock(mu_);
    state_ = "off";
    ++gen_;
  }
  cleanup();
  set("off", "");
}

void Core::set(const std::string& state, const std::string& errText) {
  {
    std::lock_guard lock(mu_);
    state_ = state;
    errText_ = errText;
    if (state == "on") since_ = Clock::now();
  }
  if (hooks_.notify) hooks_.notify();
}

bool Core::setIf(int64_t gen, const std::string& state, const std::string& errText) {
  {
    std::lock_guard lock(mu_);
    if (gen != gen_) return false;
    state_ = state;
    errText_ = errText;
    if (state == "on") since_ = Clock::now();
  }
  if (hooks_.notify) hooks_.notify();
  return true;
}

bool Core::cleanupIf(int64_t gen) {
  {
    std::lock_guard lock(mu_);
    if (gen != gen_) return false;
  }
  cleanup();
  return true;
}

void Core::cleanup() {
  StopFn stop;
  std::string mode;
  {
    std::lock_guard lock(mu_);
    stop = std::move(stop_);
    stop_ = nullptr;
    mode = mode_;
  }
  if (mode == "proxy" && hooks_.systemProxy) (void)hooks_.systemProxy(false);
  if (stop) stop();
}

Core::Snapshot Core::snapshot() const {
  std::lock_guard lock(mu_);
  return {state_, errText_, since_, mode_};
}

}  // namespace murn
