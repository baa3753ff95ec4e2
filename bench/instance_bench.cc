// Wall-clock time of quitRunning, the uninstaller's first step: a running instance asked to quit
// until its port is free, and a stale instance file with nothing listening on the port.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <thread>

#include "app/app.h"
#include "instance/instance.h"
#include "os/files.h"
#include "os/paths.h"
#include "os/random.h"

namespace murn {
namespace {

constexpr const char* token = "00112233445566778899aabbccddeeff";

// A data folder of its own for the run, removed at the end.
struct Folder {
  std::string path;
  Folder() {
    unsigned long long n = 0;
    randomBytes(&n, sizeof n);
    path = joinPath(tempDir(), "murn-bench-" + std::to_string(n));
    (void)makeDirs(path);
  }
  ~Folder() { (void)removeTree(path); }
};

// An App serving on a free port whose shutdown closes the server, as the process would end.
struct Running {
  std::unique_ptr<HttpServer> server;
  std::unique_ptr<App> app;
  std::thread thread;

  explicit Running(const std::string& dataDir) {
    auto s = HttpServer::listen(0);
    if (!s) std::abort();
    server = std::move(*s);
    AppOptions o;
    o.port = server->port();
    o.dataDir = dataDir;
    o.siteBase = "https://murn.example";
    o.shutdown = [this](int) { server->stop(); };
    app = std::make_unique<App>(std::move(o));
    app->token = token;
    thread = std::thread([this, h = app->handler()] { server->serve(h); });
  }
  ~Running() {
    server->stop();
    thread.join();
  }
};

void BM_QuitRunningInstance(benchmark::State& state) {
  Folder dir;
  if (!writeInstanceFile(dir.path, token)) std::abort();
  for (auto _ : state) {
    state.PauseTiming();
    auto r = std::make_unique<Running>(dir.path);
    state.ResumeTiming();
    quitRunning(r->server->port(), dir.path);
    state.PauseTiming();
    r.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_QuitRunningInstance)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

void BM_QuitStaleFile(benchmark::State& state) {
  Folder dir;
  if (!writeInstanceFile(dir.path, "stale")) std::abort();
  int port;
  {
    auto s = HttpServer::listen(0);
    if (!s) std::abort();
    port = (*s)->port();
  }  // closed: nothing listens there now
  for (auto _ : state) quitRunning(port, dir.path);
}
BENCHMARK(BM_QuitStaleFile)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

}  // namespace
}  // namespace murn

BENCHMARK_MAIN();
