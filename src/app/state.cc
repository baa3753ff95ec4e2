// The state object and its two ways out: "/api/state" once, "/api/events" as a stream.
#include <map>

#include "app/app.h"
#include "app/endpoints.h"

namespace murn {
namespace {

constexpr size_t kLogLines = 60;
constexpr auto kTick = std::chrono::seconds(1);

}  // namespace

OJson App::state() {
  Core::Snapshot snap = core.snapshot();
  std::map<std::string, OJson> m;  // ascending key order
  SubPtr current;
  {
    std::lock_guard lock(mu);
    int64_t uptime = 0;
    if (snap.state == "on") {
      uptime = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - snap.since).count();
    }
    std::vector<std::string> lines = core.log.tail(kLogLines);
    m["admin"] = opts.isAdmin();
    m["busy"] = busy;
    m["configured"] = !set.SubURL.empty();
    m["connMode"] = snap.mode;
    m["coreReady"] = !opts.findCore().empty();
    m["dlDone"] = dlDone;
    m["dlTotal"] = dlTotal;
    m["error"] = snap.errText;
    m["log"] = lines.empty() ? OJson(nullptr) : OJson(lines);
    m["ping"] = ping;
    m["settings"] = toJson(set);
    m["site"] = opts.siteBase;
    m["state"] = snap.state;
    m["subError"] = subErr;
    m["uptime"] = uptime;
    m["version"] = appVersion;
    current = sub;
  }
  // A SubInfo never changes once stored, so it may be written out after the lock is gone.
  m["sub"] = current ? toJson(*current) : OJson(nullptr);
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
  {
    std::lock_guard lock(app.listenersMu);
    app.listeners.insert(&wake);
    ++app.sse;
    app.everSeen = true;
  }
  Clock::time_point tick = Clock::now() + kTick;
  for (bool open = true; open;) {
    if (!res.write("data: " + compactJson(app.state()) + "\n\n") || !res.flush()) break;
    // Wait for the first of: the next tick, a wake-up, the client going away. Ticks missed while
    // an event was being written are dropped, not made up.
    for (;;) {
      Clock::time_point now = Clock::now();
      if (now >= tick) {
        while (tick <= now) tick += kTick;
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
  std::lock_guard lock(app.listenersMu);
  app.listeners.erase(&wake);
  --app.sse;
  app.lastSeen = Clock::now();
}

}  // namespace murn
