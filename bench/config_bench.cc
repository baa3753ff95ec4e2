// Time to build the core's configuration for a large subscription: 1,000 servers of mixed kinds,
// automatic choice, Russian sites direct, in both shapes.
#include <benchmark/benchmark.h>

#include "singbox/config.h"

namespace murn {
namespace {

// Each choice depends on a remainder of i, so the same n gives the same list and the mix repeats
// after 60 servers. Server 0 is trojan with tls over tcp, server 1 is vless with reality over ws.
std::vector<Server> manyServers(int n) {
  std::vector<Server> out;
  for (int i = 0; i < n; ++i) {
    std::string host = "s" + std::to_string(i) + ".example.com";
    Server s{.Name = "Сервер " + std::to_string(i),
             .Proto = i % 3 ? "vless" : "trojan",
             .Host = host,
             .Port = 443,
             .ID = "b831381d-6324-4d53-ad4f-8cda48b30811",
             .Security = i % 2 ? "reality" : "tls",
             .SNI = host,
             .FP = "chrome",
             .PBK = "jNXHt1yRo0vDuchQlIP6Z0ZvjT3KtzVI-T4E7RoLJS0",
             .SID = "6ba85179e30d4fc2",
             .ALPN = {"h2", "http/1.1"}};
    // Servers 4, 9, 14 and so on keep an empty IP. Dividing by 250 keeps both middle octets in
    // range: i = 999 gives 3 and 249.
    if (i % 5 != 4) s.IP = "10." + std::to_string(i / 250) + "." + std::to_string(i % 250) + ".1";
    static const char* transports[] = {"tcp", "ws", "grpc", "httpupgrade"};
    s.Transport = transports[i % 4];
    // Reads the Transport set just above. Server 4 gets the flow; server 12 is tcp too, but
    // trojan, and gets none.
    if (s.Transport == "tcp" && s.Proto == "vless") s.Flow = "xtls-rprx-vision";
    s.Path = "/path";
    s.HostHdr = "cdn.example.com";
    s.Service = "grpc";
    out.push_back(std::move(s));
  }
  return out;
}

// The list is made before the loop, which keeps its cost out of the measured time.
void BM_BuildConfig(benchmark::State& state, Mode mode) {
  std::vector<Server> servers = manyServers(1000);
  size_t bytes = 0;
  for (auto _ : state) {
    std::string text = buildConfig(servers, mode, -1, true, "172.23.199.1/30");
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.counters["bytes"] = double(bytes);
}

BENCHMARK_CAPTURE(BM_BuildConfig, proxy_1000, Mode::proxy)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_BuildConfig, tun_1000, Mode::tun)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace murn

BENCHMARK_MAIN();
