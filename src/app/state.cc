// The state object and its two ways out: "/api/state" once, "/api/events" as a stream.
#include "app/app.h"
#include "app/endpoints.h"
#include "version.h"

namespace murn {
namespace {

constexpr size_t logLines = 60;

// A subscription's text this long goes out without a copy: the reply is sent in chunks.
constexpr size_t streamedFrom = 64 * 1024;

}  // namespace

App::StateParts App::stateParts() {
  Core::Snapshot snap = core.snapshot();
  Store::Snapshot stored = store.snapshot();
  Progress::View progressNow = progress.view();
  std::vector<std::string> lines = core.log.tail(logLines);
  int64_t uptime = 0;
  if (snap.state == CoreState::on) {
    uptime = std::chrono::duration_cast<std::chrono::seconds>(opts.now() - snap.since).count();
  }
  // Members in ascending key order: those before "sub", the subscription's text as the store
  // keeps it, those after.
  OJson head = OJson::object();
  head["admin"] = opts.isAdmin();
  head["busy"] = progressNow.busy;
  // The data check's members describe the connection that is up, and nothing else.
  DataHealth::View data = health.view();
  bool checked = snap.state == CoreState::on && data.launch == snap.launch;
  head["carrier"] = checked ? data.carrier : -1;
  head["check"] = checked ? dataPhaseText(data.phase) : "";
  head["configured"] = !stored.settings.SubURL.empty();
  head["connMode"] = snap.mode ? modeText(*snap.mode) : "";
  head["coreReady"] = !opts.findCore().empty();
  head["dlDone"] = progressNow.dlDone;
  head["dlTotal"] = progressNow.dlTotal;
  head["error"] = snap.errText;
  int64_t flowedAgo = -1;
  if (checked && data.flowedAt) {
    flowedAgo =
        std::chrono::duration_cast<std::chrono::seconds>(opts.now() - *data.flowedAt).count();
  }
  head["flowedAgo"] = flowedAgo;
  head["log"] = lines.empty() ? OJson(nullptr) : OJson(lines);
  head["ping"] = progressNow.ping;
  head["settings"] = toJson(stored.settings);
  head["site"] = opts.siteBase;
  head["state"] = coreStateText(snap.state);
  OJson tail = OJson::object();
  tail["subError"] = stored.error;
  tail["uptime"] = uptime;
  tail["version"] = appVersion;
  StateParts parts{compactJson(head), std::move(stored.subJson), compactJson(tail)};
  parts.before.back() = ',';  // its '}'
  parts.before += "\"sub\":";
  parts.after.front() = ',';  // its '{'
  return parts;
}

void stateEndpoint(App& app, Response& res, Request&, const BodyMap&) {
  App::StateParts parts = app.stateParts();
  if (parts.sub->size() < streamedFrom) {
    return jsonTextOut(res, 200, parts.before + *parts.sub + parts.after + "\n");
  }
  res.setHeader("Content-Type", "application/json; charset=utf-8");
  res.setHeader("Cache-Control", "no-store");
  res.setStatus(200);
  (void)(res.flush() && res.write(parts.before) && res.write(*parts.sub) &&
         res.write(parts.after + "\n"));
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
    App::StateParts parts = app.stateParts();
    bool sent;
    if (parts.sub->size() < streamedFrom) {
      sent = res.write("data: " + parts.before + *parts.sub + parts.after + "\n\n") && res.flush();
    } else {
      // A long subscription's text goes out as it is stored, without a copy of its own: the
      // head is sent first, so that every write is sent at once.
      sent = res.flush() && res.write("data: " + parts.before) && res.write(*parts.sub) &&
             res.write(parts.after + "\n\n");
    }
    if (!sent) break;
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
