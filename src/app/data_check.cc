// The data check: a server that answers the latency probe may still hold a connection after its
// first few kilobytes, so a fixed body of dataCheckBytes is fetched whole through the core.
#include "app/app.h"
#include "os/http_client.h"

namespace murn {
namespace {

// Whether `snap` shows launch `launch` still current with its connection up.
bool launchUp(const Core::Snapshot& snap, int64_t launch) {
  return snap.launch == launch && snap.state == CoreState::on;
}

}  // namespace

Status App::checkData(Mode mode) const {
  HttpRequest req;
  req.url = opts.dataCheckURL;
  req.timeout = opts.dataLimit;
  req.stallLimit = opts.dataStall;
  if (mode == Mode::proxy) {
    req.proxy = "127.0.0.1:" + std::to_string(proxyPort);
  } else {
    req.direct = true;  // the TUN interface carries it
  }
  int64_t got = 0;
  req.onChunk = [&got](std::string_view, int64_t received, int64_t) {
    got = received;
    return true;
  };
  HttpClient client;
  Result<HttpResponse> r = client.send(req);
  if (!r) return std::unexpected(r.error());
  if (r->status != 200) return fail("ответ " + std::to_string(r->status));
  if (got < dataCheckBytes) {
    return fail("получено " + std::to_string(got) + " байт из " + std::to_string(dataCheckBytes));
  }
  return {};
}

void App::watchData(int64_t launch, int64_t carrier) {
  for (;;) {
    Core::Snapshot snap = core.snapshot();
    if (!launchUp(snap, launch) || !snap.mode) return;
    Status passed = checkData(*snap.mode);
    if (!launchUp(core.snapshot(), launch)) return;
    if (!passed) core.log.add("данные через сервер не идут: " + passed.error().text);
    DataHealth::Phase phase = passed ? DataHealth::Phase::passed : DataHealth::Phase::failed;
    std::optional<DataHealth::Clock::time_point> flowed;
    if (passed) flowed = opts.now();
    if (health.record(launch, phase, carrier, flowed)) page.notify();
    health.sleepUntil(DataHealth::Clock::now() + (passed ? opts.dataRecheck : opts.dataRetry));
  }
}

}  // namespace murn
