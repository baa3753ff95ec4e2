// Core installer throughput: download a 20 MB archive from a loopback server, hash it and unpack
// its core to disk, beside the plain SHA-256 speed over the same bytes and the speed of unpacking
// alone (inflate and CRC-32 of the entry, into memory). All three report bytes/s of the archive
// in wall-clock time, so that they compare.
#include <benchmark/benchmark.h>

#include <array>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <utility>  // Boost.Asio 1.81 uses std::exchange without including it

#include <boost/asio.hpp>

#include "../tests/support/zip_writer.h"
#include "core/installer.h"
#include "os/sha256.h"
#include "util/zip_reader.h"

namespace murn {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

// About 20 MB once deflated: half random bytes, half runs that compress well, as in a program.
const std::string& archive() {
  static const std::string zip = [] {
    std::mt19937_64 rng(42);
    std::string exe(36 << 20, '\0');
    for (size_t i = 0; i < exe.size(); i += 64) {
      if (rng() & 1) {
        for (size_t j = 0; j < 64; j += 8) {
          uint64_t v = rng();
          std::memcpy(&exe[i + j], &v, 8);
        }
      }
    }
    return testing::makeZip({{"sing-box-1.12.25-windows-amd64/", "", false},
                             {"sing-box-1.12.25-windows-amd64/sing-box.exe", exe}});
  }();
  return zip;
}

// Answers every request on 127.0.0.1 with the archive, one request per connection.
class ArchiveServer {
 public:
  ArchiveServer() : acceptor_(io_, {asio::ip::make_address("127.0.0.1"), 0}) {
    thread_ = std::thread([this] {
      for (;;) {
        tcp::socket s(io_);
        boost::system::error_code ec;
        acceptor_.accept(s, ec);
        if (ec || stopping_) return;
        asio::streambuf sb;
        asio::read_until(s, sb, "\r\n\r\n", ec);
        std::string head =
            "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(archive().size()) +
            "\r\nConnection: close\r\n\r\n";
        asio::write(
            s, std::array<asio::const_buffer, 2>{asio::buffer(head), asio::buffer(archive())}, ec);
        s.shutdown(tcp::socket::shutdown_send, ec);
        char drain[256];
        while (!ec) s.read_some(asio::buffer(drain), ec);
      }
    });
  }
  ~ArchiveServer() {
    stopping_ = true;
    boost::system::error_code ec;
    tcp::socket poke(io_);
    poke.connect(acceptor_.local_endpoint(), ec);
    thread_.join();
  }
  std::string url() const {
    return "http://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()) + "/core.zip";
  }

 private:
  asio::io_context io_;
  tcp::acceptor acceptor_;
  std::atomic<bool> stopping_ = false;
  std::thread thread_;
};

void BM_DownloadHashUnpack(benchmark::State& state) {
  const std::string& zip = archive();
  const std::string sum = sha256Hex(zip);
  ArchiveServer server;
  auto dir = std::filesystem::temp_directory_path() / "murn-installer-bench";
  const std::string dest = (dir / "core" / "sing-box.exe").string();
  for (auto _ : state) {
    Status s = downloadCoreFrom(server.url(), sum, dest, nullptr);
    if (!s) state.SkipWithError(s.error().text.c_str());
  }
  std::filesystem::remove_all(dir);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * zip.size()));
  state.counters["archive_MB"] = static_cast<double>(zip.size()) / 1e6;
}
BENCHMARK(BM_DownloadHashUnpack)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Sha256(benchmark::State& state) {
  const std::string& zip = archive();
  for (auto _ : state) benchmark::DoNotOptimize(sha256Hex(zip));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * zip.size()));
}
BENCHMARK(BM_Sha256)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Unpack(benchmark::State& state) {
  const std::string& zip = archive();
  for (auto _ : state) {
    Result<ZipReader> reader = ZipReader::open(zip);
    const ZipEntry* entry = reader ? reader->findBaseName("sing-box.exe") : nullptr;
    if (!entry) {
      state.SkipWithError("no entry");
      break;
    }
    uint64_t bytes = 0;
    Status s = reader->extract(*entry, [&](std::string_view piece) -> Status {
      bytes += piece.size();
      return {};
    });
    if (!s) state.SkipWithError(s.error().text.c_str());
    benchmark::DoNotOptimize(bytes);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * zip.size()));
}
BENCHMARK(BM_Unpack)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace murn

BENCHMARK_MAIN();
