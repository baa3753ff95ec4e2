/*
 * Builds the App and ties its core to it through two callbacks: one leads to notifyState, the
 * other switches the system proxy.
 */
#include "main/app.h"

#include <cstdlib>

#include "os/paths.h"
#include "os/shell.h"
#include "win/system_proxy.h"

namespace murn {
namespace {

// Fills only the hooks left empty, so callers need no check. The default shutdown does no
// clean-up; uiMain installs one that does.
AppOptions withDefaults(AppOptions o) {
  if (!o.openWindow) o.openWindow = [](const std::string&) {};
  if (!o.findCore) o.findCore = [] { return std::string(); };
  if (!o.isAdmin) o.isAdmin = [] { return isAdmin(); };
  if (!o.openLink) o.openLink = [](const std::string& link) { openURL(link); };
  if (!o.shutdown) o.shutdown = [](int code) { std::_Exit(code); };
  return o;
}

}  // namespace

// The callbacks use opts, which is declared before core and therefore initialised first.
App::App(AppOptions o)
    : opts(withDefaults(std::move(o))),
      core(CoreHooks{
          .notify = [this] { notifyState(); },
          .systemProxy =
              [this](bool on) {
                std::string server = on ? "127.0.0.1:" + std::to_string(proxyPort) : "";
                return setSystemProxy(on, server, joinPath(opts.dataDir, "proxy-backup.json"));
              },
      }) {}

std::string App::pageAddress() const {
  return "http://127.0.0.1:" + std::to_string(opts.port) + "/";
}

void App::notifyState() {
  // Held for the whole loop, because the set holds bare pointers.
  std::lock_guard lock(listenersMu);
  for (Slot<Signal>* l : listeners) l->offer(Signal{});
}

}  // namespace murn
