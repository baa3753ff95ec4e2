#include "main/app.h"

namespace murn {

App::App(AppOptions o)
    : opts(std::move(o)),
      core(CoreHooks{
          .notify = [this] { notifyState(); },
          .systemProxy = nullptr,
      }) {}

void App::notifyState() {
  std::lock_guard lock(listenersMu);
  for (Slot<Signal>* l : listeners) l->offer(Signal{});
}

}  // namespace murn
