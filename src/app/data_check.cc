// The data check: a server that answers the latency probe may still hold a connection after its
// first few kilobytes, so a fixed body of dataCheckBytes is fetched whole through the core.
#include "app/app.h"
#include "app/steering.h"
#include "os/http_client.h"

namespace murn {
namespace {

// Whether `snap` shows launch `launch` still current with its connection up.
bool launchUp(const Core::Snapshot& snap, int64_t launch) {
  return snap.launch == launch && snap.state == CoreState::on;
}

}  // namespace

std::string App::trafficProxy(Mode mode) {
  return mode == Mode::proxy ? "127.0.0.1:" + std::to_string(proxyPort) : "";
}

Status App::checkData(const std::string& proxy) const {
  HttpRequest req;
  req.url = opts.dataCheckURL;
  req.timeout = opts.dataLimit;
  req.stallLimit = opts.dataStall;
  req.proxy = proxy;
  req.direct = proxy.empty();  // in mode "tun" the TUN interface carries it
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

void App::watchData(int64_t launch, int64_t carrier, std::optional<CoreControl> control) {
  std::optional<Steering> steer;
  if (control) steer.emplace(*control);
  for (;;) {
    Core::Snapshot snap = core.snapshot();
    if (!launchUp(snap, launch) || !snap.mode) return;
    if (steer) carrier = steer->carrier();
    Status passed = checkData(trafficProxy(*snap.mode));
    if (!launchUp(core.snapshot(), launch)) return;
    if (!passed) core.log.add("данные через сервер не идут: " + passed.error().text);
    DataHealth::Phase phase = passed ? DataHealth::Phase::passed : DataHealth::Phase::failed;
    if (!passed && steer) {
      steer->leaveOut(carrier);
      std::vector<int64_t> others = steer->candidates();
      // With none left to try the page keeps saying that no server carries data.
      if (!others.empty() && health.record(launch, DataHealth::Phase::switching, carrier)) {
        page.notify();
      }
      carrier = moveTraffic(launch, *steer, others);
      if (carrier >= 0) phase = DataHealth::Phase::passed;
    }
    std::optional<DataHealth::Clock::time_point> flowed;
    if (phase == DataHealth::Phase::passed) flowed = opts.now();
    if (!launchUp(core.snapshot(), launch)) return;
    if (health.record(launch, phase, carrier, flowed)) page.notify();
    bool fine = phase == DataHealth::Phase::passed;
    awaitNextCheck(launch, DataHealth::Clock::now() + (fine ? opts.dataRecheck : opts.dataRetry),
                   steer ? &*steer : nullptr);
  }
}

}  // namespace murn
