// The servers' address lookup of one connect with 20,000 distinct host names: the most threads
// the process has at once while it runs ("threads" counter; the process's own threads included).
// Each lookup is a stand-in that waits 200 microseconds and answers with one address, so no name
// leaves the machine.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "core/ring_log.h"
#include "singbox/resolve.h"

namespace {

// "Threads:" of /proc/self/status.
int threadCount() {
  std::FILE* f = std::fopen("/proc/self/status", "r");
  if (f == nullptr) return 0;
  char line[256];
  int n = 0;
  while (std::fgets(line, sizeof line, f) != nullptr) {
    if (std::sscanf(line, "Threads: %d", &n) == 1) break;
  }
  std::fclose(f);
  return n;
}

void BM_ResolveDistinctHosts(benchmark::State& state) {
  std::vector<murn::Server> servers(20000);
  for (size_t i = 0; i < servers.size(); ++i) {
    servers[i].Host = "host" + std::to_string(i) + ".example.com";
    servers[i].Port = 443;
  }
  murn::ResolveOptions opts;
  opts.deadline = std::chrono::seconds(60);
  opts.lookup = [](const std::string&) -> murn::Result<std::vector<std::string>> {
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    return std::vector<std::string>{"127.0.0.1"};
  };
  int most = 0;
  for (auto _ : state) {
    std::atomic<bool> running{true};
    std::thread watch([&] {
      while (running) {
        most = std::max(most, threadCount());
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
    murn::RingLog log;
    benchmark::DoNotOptimize(murn::resolveServers(servers, log, opts));
    running = false;
    watch.join();
  }
  state.counters["threads"] = most;
}

BENCHMARK(BM_ResolveDistinctHosts)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
