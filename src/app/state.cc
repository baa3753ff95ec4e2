// The state object and its two ways out: "/api/state" once, "/api/events" as a stream.
#include "app/app.h"
#include "app/endpoints.h"
#include "version.h"

namespace murn {
namespace {

constexpr size_t logLines = 60;

}  // namespace

void App::writeState(std::string& out) {
  Core::Snapshot snap = core.snapshot();
  Store::Snapshot stored = store.snapshot();
  Progress::View progressNow = progress.view();
  std::vector<std::string> lines = core.log.tail(logLines);
  int64_t uptime = 0;
  if (snap.state == CoreState::on) {
    uptime = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - snap.since).count();
  }
  // Members in ascending key order: those before "sub", the subscription's text as the store
  // keeps it, those after.
  OJson head = OJson::object();
  head["admin"] = opts.isAdmin();
  head["busy"] = progressNow.busy;
  head["configured"] = !stored.settings.SubURL.empty();
  head["connMode"] = snap.mode ? modeText(*snap.mode) : "";
  head["coreReady"] = !opts.findCore().empty();
  head["dlDone"] = progressNow.dlDone;
  head["dlTotal"] = progressNow.dlTotal;
  head["error"] = snap.errText;
  head["log"] = lines.empty() ? OJson(nullptr) : OJson(lines);
  head["ping"] = progressNow.ping;
  head["settings"] = toJson(stored.settings);
  head["site"] = opts.siteBase;
  head["state"] = coreStateText(snap.state);
  OJson tail = OJson::object();
  tail["subError"] = stored.error;
  tail["uptime"] = uptime;
  tail["version"] = appVersion;
  std::string before = compactJson(head);
  std::string after = compactJson(tail);
  out.reserve(out.size() + before.size() + stored.subJson->size() + after.size() + 8);
  out.append(before, 0, before.size() - 1);  // without its '}'
  out += ",\"sub\":";
  out += *stored.subJson;
  out += ',';
  out.append(after, 1);  // without its '{'
}

std::string App::stateText() {
  std::string out;
  writeState(out);
  return out;
}

OJson App::state() {
  return parseJson(stateText()).value_or(OJson());
}

void stateEndpoint(App& app, Response& res, Request&, const BodyMap&) {
  std::string body;
  app.writeState(body);
  body += '\n';
  jsonTextOut(res, 200, body);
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
    std::string event = "data: ";
    app.writeState(event);
    event += "\n\n";
    if (!res.write(event) || !res.flush()) break;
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
