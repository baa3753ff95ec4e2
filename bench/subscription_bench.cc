// Parsing a 2 MiB subscription of about ten thousand mixed share links, beside a plain split of
// the same bytes into trimmed lines. The "ratio" counter of BM_ParseSubscription is its time per
// run divided by the split's time per run (measured once before the benchmarks), both in processor
// time of this process so that other load on the machine matters less.
#include <benchmark/benchmark.h>

#include <ctime>
#include <string>
#include <string_view>

#include "sub/subscription.h"
#include "util/strings.h"

namespace {

// Cycles through the five shapes, filling in the running number n, until the text reaches 2 MiB.
// The text depends on nothing else, so runs are comparable.
std::string makeSubscription() {
  const char* shapes[] = {
      "vless://{id}@srv{n}.example.com:443?encryption=none&flow=xtls-rprx-vision&security=reality"
      "&sni=www.microsoft.com&fp=chrome&pbk=SbVKOEMjK0sIlbwg4akyBg5mL5KZwwB-ed4eEE7YnRc&sid="
      "6ba85179"
      "&type=tcp&spx=%2Fstatic%2Fjs%2Fapp.bundle.min.js&headerType=none&packetEncoding=xudp#%F0%9F%"
      "87%A9%F0%9F%87%AA%20Germany%20{n}",
      "trojan://{id}@edge{n}.example.net:8443?security=tls&sni=edge.example.net&alpn=h2,http/1.1"
      "&type=ws&headerType=none&packetEncoding=xudp&host=cdn.example.net&allowInsecure=0&path=%"
      "2Fws%3Fed%3D2048#Netherlands%20{n}",
      "vless://"
      "{id}@[2001:db8::{n}]:2053?security=tls&type=grpc&serviceName=grpc-svc&fp=firefox&mode=gun&"
      "authority=grpc.example.com"
      "&packetEncoding=xudp"
      "#IPv6%20{n}",
      "vmess://eyJhZGQiOiJleGFtcGxlLmNvbSIsInBvcnQiOjQ0M30={n}",
      "vless://"
      "{id}@srv{n}.example.org:443?security=none&type=httpupgrade&host=up.example.org&path=%"
      "2Fupgrade%2Fchannel%3Fed%3D2560&fp=safari#Plain%20{n}",
  };
  std::string out;
  for (int n = 0; out.size() < (2u << 20); ++n) {
    std::string line = shapes[n % 5];
    // Starting from 100000000000 keeps the last group at the twelve digits a UUID needs, while
    // each n gives a different id.
    std::string id = "a3482e88-686a-4a58-8126-" + std::to_string(100000000000 + n);
    // Both searches restart from the beginning after each replacement. They end because the
    // inserted text holds no placeholder; a shape without one passes through unchanged.
    for (size_t p; (p = line.find("{id}")) != std::string::npos;) line.replace(p, 4, id);
    for (size_t p; (p = line.find("{n}")) != std::string::npos;)
      line.replace(p, 3, std::to_string(n));
    out += line;
    out += "\r\n";
  }
  // The loop stops at or past the limit, so this cuts the text to exactly 2 MiB and can leave the
  // last link incomplete.
  out.resize(2u << 20);
  return out;
}

const std::string& body() {
  static const std::string b = makeSubscription();
  return b;
}

// Counts the lines that are not blank after trimming: "a\n\nb" gives 2. Empty text gives 0.
size_t splitLines(std::string_view text) {
  size_t count = 0;
  while (true) {
    size_t nl = text.find('\n');
    // Without a further line feed nl is npos, and substr then takes the whole rest, so a last line
    // with no ending is counted too.
    if (!murn::trimSpace(text.substr(0, nl)).empty()) ++count;
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return count;
}

// Processor seconds of one split, averaged over 50 runs to even out the coarse clock. The static
// keeps the first result, so repeated calls of the benchmark divide by the same figure.
double splitSeconds() {
  static const double s = [] {
    constexpr int runs = 50;
    std::clock_t start = std::clock();
    size_t sink = 0;
    for (int i = 0; i < runs; ++i) sink += splitLines(body());
    benchmark::DoNotOptimize(sink);
    return double(std::clock() - start) / CLOCKS_PER_SEC / runs;
  }();
  return s;
}

void BM_SplitLines(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(splitLines(body()));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(body().size()));
  state.counters["lines"] = double(splitLines(body()));
}

void BM_ParseSubscription(benchmark::State& state) {
  // Taken before the clock starts, so the split's own runs do not count as parsing time.
  double split = splitSeconds();
  murn::SubInfo info;
  std::clock_t start = std::clock();
  for (auto _ : state) {
    // Without this the old list would stay alive while the new one is built. Freeing it falls
    // inside the measured time.
    info = {};  // the old list freed first
    info = murn::parseSubscriptionBody(body());
    benchmark::DoNotOptimize(info);
  }
  double per = double(std::clock() - start) / CLOCKS_PER_SEC / double(state.iterations());
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(body().size()));
  state.counters["servers"] = double(info.Servers.size());
  state.counters["skipped"] = double(info.Skipped);
  // For example, 0.05 s per parse against 0.005 s per split gives 10.
  state.counters["ratio"] = per / split;
}

BENCHMARK(BM_SplitLines)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseSubscription)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
