// Figures of mode "tun" with the real core, in the network namespaces of the RealTun tests
// (tests/support/tun_rig.h), printed as one JSON object for bench/run:
//   connect_ms.tun, connect_ms.proxy  "/api/connect" to the state "on", ten rounds each, the
//                                     state polled by curl in the namespace (a poll takes about
//                                     10-20 ms, which bounds the resolution);
//   download_s.tunnel, .direct        a 50 MB download from the plain site by curl, through the
//                                     tunnel and then directly, three rounds each;
//   killed_ms.tun, killed_ms.proxy    the core killed (SIGKILL) while on, to the plain site
//                                     answering through the server core again, five rounds each,
//                                     a fetch of at most 1 s every 20 ms.
// Needs root and the real core: tun_figures CORE.
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "support/tun_rig.h"
#include "util/json_text.h"

namespace {

using namespace std::chrono_literals;
using murn::OJson;
using murn::test::TunRig;

constexpr uint64_t downloadBytes = 50ull * 1000 * 1000;

bool waitFor(TunRig& rig, const std::string& want, std::chrono::seconds limit) {
  for (auto end = std::chrono::steady_clock::now() + limit;
       std::chrono::steady_clock::now() < end;) {
    std::string now = rig.state().value("state", "");
    if (now == want) return true;
    if (now == "error") return false;
  }
  return false;
}

// One connect in `mode`: milliseconds to "on", or a negative number when it never came.
double connectOnce(TunRig& rig) {
  auto begin = std::chrono::steady_clock::now();
  if (rig.api("POST", "/api/connect").status != 200) return -1;
  if (!waitFor(rig, "on", 60s)) return -1;
  double ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count();
  rig.api("POST", "/api/disconnect");
  waitFor(rig, "off", 10s);
  for (int i = 0; i < 100 && rig.tunPresent(); ++i) std::this_thread::sleep_for(50ms);
  return ms;
}

// What the plain site saw as the address that asked, fetched as `mode` carries traffic.
std::string seen(TunRig& rig, const std::string& mode) {
  murn::Result<std::string> body = mode == "proxy" ? rig.fetchViaProxy(murn::test::siteAddr, 1s)
                                                   : rig.fetch(murn::test::siteAddr, "/", "", 1s);
  return body ? *body : "";
}

// One connection in `mode` whose core is killed: milliseconds from the kill to traffic through
// the server core again, or a negative number when it never came back within 20 s.
double killedOnce(TunRig& rig, const std::string& mode) {
  if (rig.api("POST", "/api/connect").status != 200 || !waitFor(rig, "on", 60s)) return -1;
  double ms = -1;
  if (seen(rig, mode) == murn::test::serverAddr) {
    auto killed = std::chrono::steady_clock::now();
    if (rig.killCore() > 0) {
      while (std::chrono::steady_clock::now() - killed < 20s) {
        if (seen(rig, mode) == murn::test::serverAddr) {
          ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - killed)
                   .count();
          break;
        }
        std::this_thread::sleep_for(20ms);
      }
    }
  }
  rig.api("POST", "/api/disconnect");
  waitFor(rig, "off", 10s);
  for (int i = 0; i < 100 && rig.tunPresent(); ++i) std::this_thread::sleep_for(50ms);
  return ms;
}

int fail(const std::string& why) {
  std::fprintf(stderr, "tun_figures: %s\n", why.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return fail("usage: tun_figures CORE");
  murn::Result<std::unique_ptr<TunRig>> built = TunRig::build(argv[1]);
  if (!built) return fail(built.error().text);
  TunRig& rig = **built;
  if (murn::Status s = rig.startProgram(); !s) return fail(s.error().text);

  OJson out = OJson::object();
  for (const char* mode : {"tun", "proxy"}) {
    if (murn::Status s = rig.configure(mode, 0, false); !s) return fail(s.error().text);
    OJson times = OJson::array();
    for (int i = 0; i < 10; ++i) times.push_back(connectOnce(rig));
    out["connect_ms"][mode] = times;
    OJson killed = OJson::array();
    for (int i = 0; i < 5; ++i) killed.push_back(killedOnce(rig, mode));
    out["killed_ms"][mode] = killed;
  }

  const std::string path = "/bytes/" + std::to_string(downloadBytes);
  if (murn::Status s = rig.configure("tun", 0, false); !s) return fail(s.error().text);
  if (rig.api("POST", "/api/connect").status != 200 || !waitFor(rig, "on", 60s))
    return fail("mode \"tun\" did not come on:\n" + rig.describe());
  OJson tunnel = OJson::array(), direct = OJson::array();
  for (int i = 0; i < 3; ++i) {
    murn::Result<double> s = rig.downloadSeconds(murn::test::siteAddr, path);
    if (!s) return fail(s.error().text);
    tunnel.push_back(*s);
  }
  rig.api("POST", "/api/disconnect");
  waitFor(rig, "off", 10s);
  for (int i = 0; i < 100 && rig.tunPresent(); ++i) std::this_thread::sleep_for(50ms);
  for (int i = 0; i < 3; ++i) {
    murn::Result<double> s = rig.downloadSeconds(murn::test::siteAddr, path);
    if (!s) return fail(s.error().text);
    direct.push_back(*s);
  }
  out["download_s"]["tunnel"] = tunnel;
  out["download_s"]["direct"] = direct;
  out["download_bytes"] = downloadBytes;
  std::printf("%s\n", murn::compactJson(out).c_str());
  return 0;
}
