// The state object and its two ways out: "/api/state" once, "/api/events" as a stream.
#include <map>

#include "app/app.h"
#include "app/endpoints.h"
#include "version.h"

namespace murn {
namespace {

constexpr size_t logLines = 60;

}  // namespace

OJson App::state() {
  Core::Snapshot snap = core.snapshot();
  Store::Snapshot stored = store.snapshot();
  Progress::View progressNow = progress.view();
  std::vector<std::string> lines = core.log.tail(logLines);
  int64_t uptime = 0;
  if (snap.state == CoreState::on) {
    uptime = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - snap.since).count();
  }
  std::map<std::string, OJson> m;  // ascending key order
  m["admin"] = opts.isAdmin();
  m["busy"] = progressNow.busy;
  m["configured"] = !stored.settings.SubURL.empty();
  m["connMode"] = snap.mode ? modeText(*snap.mode) : "";
  m["coreReady"] = !opts.findCore().empty();
  m["dlDone"] = progressNow.dlDone;
  m["dlTotal"] = progressNow.dlTotal;
  m["error"] = snap.errText;
  m["log"] = lines.empty() ? OJson(nullptr) : OJson(lines);
  m["ping"] = progressNow.ping;
  m["settings"] = toJson(stored.settings);
  m["site"] = opts.siteBase;
  m["state"] = coreStateText(snap.state);
  // A SubInfo never changes once stored, so it is written out after the store's lock is gone.
  m["sub"] = stored.sub ? toJson(*stored.sub) : OJson(nullptr);
  m["subError"] = stored.error;
  m["uptime"] = uptime;
  m["version"] = appVersion;
  OJson out = OJson::object();
  for (auto& [key, value] : m) out[key] = std::move(value);
  return out;
}

void stateEndpoint(App& app, Response& res, Request&, const BodyMap&) {
  jsonOut(res, 200, app.state());
}

void eventsEndpoint(App& app, Response& res, Request&, const BodyMap&) {
  using Clock = App::Clock;
  res.setHeader("Content-Type", "text/event-stream");
  res.setHeader("Cache-Control", "no-store");
  Slot<Signal> wake;
  app.page.open(wake);
  const auto period = app.opts.eventPeriod;
  Clock::time_point tick = Clock::now() + period;
  for (bool open = true; open;) {
    if (!res.write("data: " + compactJson(app.state()) + "\n\n") || !res.flush()) break;
    // Wait for the first of: the next tick, a wake-up, the client going away. Ticks missed while
    // an event was being written are dropped, not made up.
    for (;;) {
      Clock::time_point now = Clock::now();
      if (now >= tick) {
        while (tick <= now) tick += period;
        break;
      }
      Response::WaitEnd end = res.wait(wake, tick);
      if (end == Response::WaitEnd::signal) break;
      if (end == Response::WaitEnd::gone) {
        open = false;
        break;
      }
    }
  }
  app.page.close(wake);
}

}  // namespace murn
