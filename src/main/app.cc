#include "main/app.h"

#include "os/paths.h"
#include "win/system_proxy.h"

namespace murn {

App::App(AppOptions o)
    : opts(std::move(o)),
      core(CoreHooks{
          .notify = [this] { notifyState(); },
          .systemProxy =
              [this](bool on) {
                std::string server = on ? "127.0.0.1:" + std::to_string(proxyPort) : "";
                return setSystemProxy(on, server, joinPath(opts.dataDir, "proxy-backup.json"));
              },
      }) {}

void App::notifyState() {
  std::lock_guard lock(listenersMu);
  for (Slot<Signal>* l : listeners) l->offer(Signal{});
}

}  // namespace murn
