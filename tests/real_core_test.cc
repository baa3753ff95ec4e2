// The program against the real core, sing-box 1.12.25: every configuration the generator writes for
// real share links is one the core accepts, a subscription the core refuses ends the way the user
// sees it, and the stand-in core answers every configuration the way the real one does.
//
// The real core is the Linux build natively and the Windows build under Wine (scripts/setup-core);
// its path comes in MURN_REAL_CORE or MURN_REAL_CORE_WIN.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <utility>  // Boost.Asio 1.81 uses std::exchange without including it

#include <boost/asio.hpp>

#include "core/direct_launch.h"
#include "core/output_log.h"
#include "core/ring_log.h"
#include "os/files.h"
#include "singbox/config.h"
#include "singbox/resolve.h"
#include "sub/share_link.h"
#include "support/fake_core.h"
#include "support/real_core.h"
#include "support/temp_dir.h"
#include "util/json_text.h"

namespace murn {
namespace {

// The key has 43 characters, which is 32 bytes in unpadded URL-safe base64, and its "-" matters.
// Rows below shorten it, lengthen it or write "+" in that place, so each bad key differs from this
// one in one respect. Two literals further down spell out the "+" form and must change together
// with it.
constexpr const char* publicKey = "jNXHt1yRo0vDuchQlIP6Z0ZvjT3KtzVI-T4E7RoLJS0";

// Shared by every test here: SetUp finds the core, write() puts a configuration in the test's own
// directory and expectAccepted() has the core judge it.
class RealCore : public ::testing::Test {
 protected:
  // A fatal failure in SetUp keeps the test body from running, so the tests use core_ without
  // checking it. A core that can't be found is thus a failure, not a skip.
  void SetUp() override {
    Result<std::string> found = test::realCore();
    ASSERT_TRUE(found) << found.error().text;
    core_ = *found;
  }

  // Runs "sing-box check" on a configuration file and reports the core's own words on failure.
  void expectAccepted(const std::string& path, const std::string& row) {
    // Two different failures are kept apart: an error in `r` means the command could not be run, a
    // non-zero code means the core ran and refused the file. ASSERT_TRUE leaves only this helper,
    // so a caller's loop still goes on to its next row.
    Result<test::CoreCommand> r = test::runCoreCommand(core_, {"check", "-c", path});
    ASSERT_TRUE(r) << row << ": " << r.error().text;
    EXPECT_EQ(r->code, 0) << row << ": the core refuses the configuration:\n" << r->output;
  }

  // A second call with the same name replaces the file, so the loops below must be done with one
  // row's path before they write the next. The check is an EXPECT because an ASSERT can't be used
  // in a function that returns a value.
  std::string write(const std::string& name, const std::string& text) {
    std::string path = tmp_.file(name);
    EXPECT_TRUE(writeFileAtomic(path, text));
    return path;
  }

  std::string core_;
  test::TempDir tmp_;
};

// --- configurations checked by the real core ---

TEST_F(RealCore, AcceptsEveryGoldenConfiguration) {
  namespace fs = std::filesystem;
  // Counts the files really checked, so that a directory without any .json file fails below
  // instead of passing with nothing tested.
  int checked = 0;
  for (const fs::directory_entry& e : fs::directory_iterator(MURN_SOURCE_DIR "/tests/golden")) {
    if (e.path().extension() != ".json") continue;
    expectAccepted(e.path().string(), e.path().filename().string());
    ++checked;
  }
  EXPECT_GT(checked, 0) << "no golden configurations found";
}

// Looks names up from a fixed table, as resolveServers' lookup: names under "nx." do not resolve.
std::vector<Server> serversFor(const std::vector<std::string>& links, const std::string& row) {
  // A link the parser refuses is reported and left out, so the list can come out shorter than
  // `links`. Callers that choose a server by position must compare the two sizes first.
  std::vector<Server> servers;
  for (const std::string& link : links) {
    Result<Server> s = parseLink(link);
    EXPECT_TRUE(s) << row << ": " << link << ": " << (s ? "" : s.error().text);
    if (s) servers.push_back(*s);
  }
  RingLog log;
  ResolveOptions opts;
  // Replaces the system's name lookup, which makes the configurations the same on every machine
  // and with no network.
  opts.lookup = [](const std::string& host) -> Result<std::vector<std::string>> {
    if (host.starts_with("nx.")) return fail("lookup " + host + ": no such host");
    if (host == "localhost") return std::vector<std::string>{"127.0.0.1"};
    // The last octet is the length of the name: "nl1.example.com" has 15 characters and becomes
    // 203.0.113.15. Names of equal length share an address, which is harmless here because the
    // configurations are only checked. The range is reserved for documentation.
    return std::vector<std::string>{"203.0.113." + std::to_string(host.size())};
  };
  return resolveServers(servers, log, opts);
}

const std::string realityTcp =
    "vless://b831381d-6324-4d53-ad4f-8cda48b30811@nl1.example.com:443?type=tcp&security=reality"
    "&pbk=" +
    std::string(publicKey) +
    "&sid=6ba85179e30d4fc2&sni=www.microsoft.com&fp=chrome&flow=xtls-rprx-vision#%D0%9D%D0%9B";
// Has neither "sid" nor "type", so the parser's handling of both when absent ends up in the
// configuration.
const std::string realityNoSid =
    "vless://b831381d-6324-4d53-ad4f-8cda48b30811@nl2.example.com:443"
    "?security=reality&pbk=" +
    std::string(publicKey) + "&sni=www.microsoft.com&alpn=h2&flow=xtls-rprx-vision#NL2";
// Also the server behind baseConfig(). The side-by-side rows change its REALITY, uTLS and
// transport parts, so it has to keep all three.
const std::string realityGrpc =
    "vless://b831381d-6324-4d53-ad4f-8cda48b30811@grpc.example.com:443?type=grpc&security=reality"
    "&pbk=" +
    std::string(publicKey) + "&sid=ab&serviceName=grpc-svc&flow=xtls-rprx-vision&fp=randomized";
// The path is percent-encoded so that its own "?" and "=" stay inside the value: it reads as
// /ws?ed=2048.
const std::string wsTls =
    "vless://0f6b4a52-1d55-4c38-9e0b-2b6c1f2d7a90@cdn.example.com:443?type=ws&security=tls"
    "&path=%2Fws%3Fed%3D2048&host=cdn.example.com&sni=cdn.example.com&fp=firefox#WS";
const std::string httpUpgrade =
    "trojan://pass@up.example.com:8443?type=httpupgrade&path=%2Fup&host=up.example.com"
    "&sni=up.example.com&fp=random#UP";
// "%40" keeps the "@" of the password p@ss from being read as the end of the user part. The comma
// in "alpn" is left bare here, while the Xray forms below write it as "%2C".
const std::string trojanAlpnInsecure =
    "trojan://p%40ss@de1.example.com:443?security=tls&alpn=h2,http/1.1&allowInsecure=1"
    "&sni=de1.example.com&fp=edge#DE";
// No query at all and an address for a host: there is no server name to take from either.
const std::string trojanBare = "trojan://pw@198.51.100.7:443";
const std::string ipv6Tls =
    "vless://"
    "0f6b4a52-1d55-4c38-9e0b-2b6c1f2d7a90@[2001:db8::1]:443?security=tls&sni=v6.example.com";
// The id is not a UUID and no "serviceName" is given; the core must still take what the generator
// makes of them.
const std::string ipv6GrpcNoService = "vless://u-1@[2001:db8::5]:443?type=grpc&security=tls";
// The "nx." at the start of the host makes the lookup in serversFor() fail, so this server reaches
// the generator without an address.
const std::string unresolvedConfig =
    "vless://u-2@nx.unresolved.example:443?security=reality&pbk=" + std::string(publicKey) +
    "&fp=safari";
const std::string plainWs = "vless://u-3@plain.example.com:80?security=none&type=ws";
// Links as the panels of Xray servers write them.
const std::string xrayWsAlpn =
    "vless://0f6b4a52-1d55-4c38-9e0b-2b6c1f2d7a90@ws.example.com:443?encryption=none&type=ws"
    "&security=tls&alpn=h2%2Chttp%2F1.1&path=%2Fws%3Fed%3D2048&sni=ws.example.com&fp=chrome#WS2";
const std::string xrayUpgradeEd =
    "vless://0f6b4a52-1d55-4c38-9e0b-2b6c1f2d7a90@up.example.com:443?type=httpupgrade"
    "&security=tls&path=%2Fup%3Fed%3D2048&host=up.example.com&alpn=h2%2Chttp%2F1.1#UP2";
const std::string xrayHttpHeader =
    "vless://0f6b4a52-1d55-4c38-9e0b-2b6c1f2d7a90@hh.example.com:80?type=tcp&headerType=http"
    "&host=a.example.com%2Cb.example.com&path=%2Fget#HH";
// Combines the spellings "raw", "xtls-rprx-vision-udp443" and "randomizednoalpn" in one link, each
// of which must end as something the core knows.
const std::string xrayRawVision =
    "vless://b831381d-6324-4d53-ad4f-8cda48b30811@raw.example.com:443?type=raw&security=reality"
    "&pbk=" +
    std::string(publicKey) +
    "&sid=ab&flow=xtls-rprx-vision-udp443&fp=randomizednoalpn&sni=www.microsoft.com#RAW";
// The password itself holds colons, so a parser that split the link at the first ":" would get the
// wrong host and port.
const std::string xrayTrojanColon =
    "trojan://p4ss:w0rd:x@tr.example.com:443?security=tls&type=grpc&serviceName=g&sni=tr.example"
    ".com#TR";

TEST_F(RealCore, AcceptsTheGeneratedConfigurationForTrickySubscriptions) {
  // The order counts: the row "every kind, plain ws chosen" picks index 10, which is plainWs, the
  // last of these eleven. A new link belongs at the end, or that index must move too.
  const std::vector<std::string> all = {realityTcp,        realityNoSid,       realityGrpc, wsTls,
                                        httpUpgrade,       trojanAlpnInsecure, trojanBare,  ipv6Tls,
                                        ipv6GrpcNoService, unresolvedConfig,   plainWs};
  struct Row {
    const char* name;
    std::vector<std::string> links;
    Mode mode;
    // Counted from 0 in the order of `links`; -1 asks for the automatic choice. Values outside the
    // list, such as 7 with two servers or -5, must still give a configuration the core takes.
    int64_t index;
    bool ruDirect;
    // Empty in the proxy rows and also in some tun rows, which covers the generator being given no
    // address in that mode.
    std::string tunAddr;
  } rows[] = {
      {"reality tcp with short id, proxy", {realityTcp}, Mode::proxy, -1, false, ""},
      {"reality tcp with short id, tun, Russian sites",
       {realityTcp},
       Mode::tun,
       -1,
       true,
       "172.19.0.1/30"},
      {"reality without short id, proxy, Russian sites", {realityNoSid}, Mode::proxy, 0, true, ""},
      {"reality over grpc, tun without address", {realityGrpc}, Mode::tun, -1, false, ""},
      {"ws with tls", {wsTls}, Mode::proxy, -1, false, ""},
      {"trojan httpupgrade", {httpUpgrade}, Mode::tun, 0, true, "10.255.0.1/30"},
      {"trojan with alpn and insecure", {trojanAlpnInsecure}, Mode::proxy, -1, true, ""},
      {"trojan by ip only", {trojanBare}, Mode::proxy, -1, false, ""},
      {"ipv6 hosts only, proxy", {ipv6Tls, ipv6GrpcNoService}, Mode::proxy, -1, false, ""},
      {"ipv6 and unresolved hosts only, tun", {ipv6Tls, unresolvedConfig}, Mode::tun, -1, true, ""},
      {"unresolved host alone", {unresolvedConfig}, Mode::proxy, 0, false, ""},
      {"four transports, automatic, proxy",
       {realityTcp, wsTls, realityGrpc, httpUpgrade},
       Mode::proxy,
       -1,
       true,
       ""},
      {"four transports, automatic, tun",
       {realityTcp, wsTls, realityGrpc, httpUpgrade},
       Mode::tun,
       -1,
       false,
       "172.23.199.1/30"},
      {"four transports, third chosen",
       {realityTcp, wsTls, realityGrpc, httpUpgrade},
       Mode::proxy,
       2,
       false,
       ""},
      {"index out of range is automatic", {realityTcp, wsTls}, Mode::proxy, 7, true, ""},
      {"every kind, automatic, proxy", all, Mode::proxy, -1, true, ""},
      {"every kind, automatic, tun", all, Mode::tun, -1, true, "172.19.0.1/30"},
      {"every kind, plain ws chosen, tun", all, Mode::tun, 10, false, ""},
      {"every kind, negative index, proxy", all, Mode::proxy, -5, false, ""},
      {"xray forms, automatic, proxy",
       {xrayWsAlpn, xrayUpgradeEd, xrayHttpHeader, xrayRawVision, xrayTrojanColon},
       Mode::proxy,
       -1,
       false,
       ""},
      {"xray forms, tun, Russian sites",
       {xrayWsAlpn, xrayUpgradeEd, xrayHttpHeader, xrayRawVision, xrayTrojanColon},
       Mode::tun,
       -1,
       true,
       "172.19.0.1/30"},
  };
  for (const Row& row : rows) {
    std::vector<Server> servers = serversFor(row.links, row.name);
    // A server whose name did not resolve must still be in the list. If one were dropped, `index`
    // would point at another server and the row would no longer test what its name says.
    ASSERT_EQ(servers.size(), row.links.size()) << row.name;
    std::string config = buildConfig(servers, row.mode, row.index, row.ruDirect, row.tunAddr);
    expectAccepted(write("config.json", config), row.name);
    // The same with the program's means of steering the automatic choice.
    CoreControl control{.apiPort = 17901, .checkPort = 17902, .secret = std::string(32, 'a')};
    // The same servers and settings again, so a refusal that appears only in the "(steered)" row
    // comes from what `control` adds.
    config = buildConfig(servers, row.mode, row.index, row.ruDirect, row.tunAddr, control);
    expectAccepted(write("config.json", config), std::string(row.name) + " (steered)");
  }
}

// The values the parser turns away are exactly those the core refuses: every link it accepts makes
// a configuration the core takes (with what the parser made of its values: Xray's names renamed),
// and every value it refuses, written into a server by hand, makes one the core refuses.
TEST_F(RealCore, TheParserTurnsAwayExactlyTheValuesTheCoreRefuses) {
  // A std::string, so that the rows can cut and extend it: 42 characters is one too few, key + "A"
  // makes 44, and 40 characters with "AAAA" is again 44.
  const std::string key = publicKey;
  struct Row {
    // Each row's values go unchanged into both the link and the hand-made server. An empty one is
    // still written in the link, as a parameter without a value.
    std::string security, fp, pbk, sid, flow;
  } rows[] = {
      {"tls", "", "", "", ""},
      {"tls", "chrome", "", "", ""},
      {"tls", "firefox", "", "", ""},
      {"tls", "edge", "", "", ""},
      {"tls", "safari", "", "", ""},
      {"tls", "360", "", "", ""},
      {"tls", "qq", "", "", ""},
      {"tls", "ios", "", "", ""},
      {"tls", "android", "", "", ""},
      {"tls", "random", "", "", ""},
      {"tls", "randomized", "", "", ""},
      {"tls", "Chrome", "", "", ""},
      {"tls", "Random", "", "", ""},
      {"tls", "unsafe", "", "", ""},
      {"tls", "hellochrome_120", "", "", ""},
      {"tls", "chrome_120", "", "", ""},
      {"reality", "", key, "", ""},
      {"reality", "", "PUBKEY", "", ""},
      {"reality", "", key.substr(0, 42), "", ""},
      {"reality", "", key + "A", "", ""},
      {"reality", "", key.substr(0, 40) + "AAAA", "", ""},
      {"reality", "", "jNXHt1yRo0vDuchQlIP6Z0ZvjT3KtzVI+T4E7RoLJS0", "", ""},
      {"reality", "", key, "ab", ""},
      {"reality", "", key, "0123456789ABCDEF", ""},
      {"reality", "", key, "abc", ""},
      {"reality", "", key, "zz", ""},
      {"reality", "", key, "0123456789abcdef01", ""},
      {"tls", "", "", "", "xtls-rprx-vision"},
      {"tls", "", "", "", "rprx-xtls-splice"},
      {"tls", "", "", "", "xtls-rprx-vision-udp443"},
      {"none", "", "", "", "xtls-rprx-direct"},
  };
  for (const Row& r : rows) {
    // Skips the parser, so a value it turns away can still be put before the core. It is used only
    // when parseLink() refuses the link.
    Server s{.Name = "row",
             .Proto = "vless",
             .Host = "127.0.0.1",
             .Port = 443,
             .ID = "b831381d-6324-4d53-ad4f-8cda48b30811",
             .Flow = r.flow,
             .Security = r.security,
             .FP = r.fp,
             .PBK = r.pbk,
             .SID = r.sid,
             .Transport = "tcp"};
    // The values are joined in unescaped, apart from the first "+", which is handled next. A row
    // with "&", "#" or "%" in a value would need escaping of its own.
    std::string link = "vless://" + s.ID + "@127.0.0.1:443?security=" + r.security + "&fp=" + r.fp +
                       "&pbk=" + r.pbk + "&sid=" + r.sid + "&flow=" + r.flow;
    // "+" in a query reads as a blank: the link names the key as written.
    if (size_t plus = link.find('+'); plus != std::string::npos) link.replace(plus, 1, "%2B");
    std::string row =
        r.security + " fp=" + r.fp + " pbk=" + r.pbk + " sid=" + r.sid + " flow=" + r.flow;
    Result<Server> read = parseLink(link);
    bool parsed = read.has_value();
    // For fp "Chrome" the parser refuses, so `s` carries the capital letter to the core, which
    // must refuse it too. For "chrome" the parser's own result is used and the core must accept
    // it.
    Json config = configJson({parsed ? *read : s}, Mode::proxy, -1, false, "");
    config["inbounds"][0]["listen_port"] = test::freePort();
    std::string path = write("config.json", indentedJson(config));
    Result<test::CoreCommand> checked = test::runCoreCommand(core_, {"check", "-c", path});
    // Checked apart from the verdict: a command that could not be run must not be taken for a
    // refusal by the core.
    ASSERT_TRUE(checked) << row << ": " << checked.error().text;
    // Compares in both directions. It fails when the parser lets through something the core
    // refuses, and also when it turns away something the core would take.
    EXPECT_EQ(parsed, checked->code == 0) << row << ": the core says\n" << checked->output;
  }
}

// --- the core's behaviour, real and stand-in side by side ---

// How one launch of a core ended: the exit text and every line, or "running" with the lines seen
// up to the ready line when it came up (it is then stopped by force).
struct Outcome {
  // One of "start failed: ...", the core's own exit text, "running, then ..." or "no ready line,
  // then ...". Tests look for the prefix "running", so these wordings are part of what they rely
  // on.
  std::string exit;
  std::vector<std::string> lines;
};

// Starts the core, gives it a moment to fail, then waits for the ready line and stops it. The core
// has ended when this returns, so the next launch can use the same file and port.
Outcome launch(const std::string& coreExe, const std::string& configPath) {
  test::LaunchLog log;
  Result<StopFn> stop = startDirect(coreExe, configPath, log.onLine(), log.exits);
  if (!stop) return {"start failed: " + stop.error().text, {}};
  // A refused configuration ends the core within this wait. An empty text means it is still
  // running, so each accepted launch spends the whole 3 seconds here.
  std::string exit = log.exitText(std::chrono::seconds(3));
  if (!exit.empty()) return {exit, log.linesAtExit};
  bool ready = log.waitFor("sing-box started", std::chrono::seconds(20));
  (*stop)();
  // Read after the stop, so it tells how the forced end looked, and the lines are taken only once
  // the core has ended.
  std::string forced = log.exitText();
  return {ready ? "running, then " + forced : "no ready line, then " + forced, log.linesAtExit};
}

std::string lastLine(const Outcome& o) {
  // Two launches that both printed nothing compare as equal through this empty text.
  return o.lines.empty() ? "" : o.lines.back();
}

// A configuration of the program's shape (one REALITY server over gRPC) on a free port.
Json baseConfig() {
  // The rows address this configuration by position: outbounds[0] is the selector and outbounds[1]
  // the server "srv0". If the generator's order changes, the rows must follow.
  Result<Server> s = parseLink(realityGrpc);
  Json c = configJson({*s}, Mode::proxy, -1, false, "");
  // A launched core really binds its port, so the generator's fixed one could clash with another
  // program and make an accepted configuration fail.
  c["inbounds"][0]["listen_port"] = test::freePort();
  return c;
}

TEST_F(RealCore, RefusedSubscriptionEndsWithTheCoresFatalLineAsTheHint) {
  // "Chrome": the core takes fingerprints in lower case only. The parser turns such a link away,
  // so the server is changed after parsing, as a subscription from an older program might hold it.
  Result<Server> refused = parseLink(
      "vless://b831381d-6324-4d53-ad4f-8cda48b30811@127.0.0.1:443?security=tls&sni=a.example&"
      "fp=chrome&type=ws#Chrome");
  ASSERT_TRUE(refused) << refused.error().text;
  refused->FP = "Chrome";
  Json config = configJson({*refused}, Mode::proxy, -1, false, "");
  config["inbounds"][0]["listen_port"] = test::freePort();
  std::string path = write("config.json", indentedJson(config));

  // The number in "outbound[1]" counts the selector as 0, so it depends on the order in which the
  // generator writes the outbounds.
  const std::string fatal =
      "FATAL[0000] create service: initialize outbound[1]: unknown uTLS fingerprint: Chrome";
  for (const std::string& exe : {core_, test::fakeCore()}) {
    // What the supervisor does with the launch: every line into its log, the hint from the
    // newest 8.
    RingLog log;
    test::LaunchLog launchLog;
    LineFn onLine = launchLog.onLine();
    // Each line goes to two places: `log` supplies the hint, as in the program, and `launchLog`
    // supplies the exit text and the last line.
    Result<StopFn> stop = startDirect(
        exe, path,
        [&](const std::string& line) {
          log.add(line);
          onLine(line);
        },
        launchLog.exits);
    ASSERT_TRUE(stop) << exe << ": " << stop.error().text;
    // Has to come before `log` is read, because the fatal line is sure to be there only once the
    // core has ended.
    std::string exit = launchLog.exitText();
    EXPECT_EQ(exit, "exit status 1") << exe;
    ASSERT_FALSE(launchLog.linesAtExit.empty()) << exe;
    EXPECT_EQ(launchLog.linesAtExit.back(), fatal) << exe;
    // lastErrorLine() supplies the blank and the parentheses itself, so the message is put
    // together with no separator: "exit status 1" followed by " (FATAL[0000] ...)".
    EXPECT_EQ("ядро VPN остановилось: " + exit + lastErrorLine(log.tail(8)),
              "ядро VPN остановилось: exit status 1 (" + fatal + ")")
        << exe;
  }
}

// Spoils one thing per row in a working configuration and launches both cores on the same file.
// Most rows name no expected result: the real core's answer is the expectation.
TEST_F(RealCore, StandInCoreAnswersEveryConfigurationLikeTheRealOne) {
  namespace asio = boost::asio;
  asio::io_context io;
  // Holds a port for as long as the test runs. Listening is enough, so `io` is never run; address
  // reuse is switched off so that a core's own bind to this port fails.
  asio::ip::tcp::acceptor holder(io, {asio::ip::make_address("127.0.0.1"), 0}, false);
  const int taken = holder.local_endpoint().port();
  using Spoil = std::function<void(Json&)>;
  struct Row {
    const char* name;
    Spoil spoil;
    // Set for the taken port only. Without it the row would also pass if both cores started, and
    // then the port would not have been taken at all.
    const char* realExit = nullptr;  // where set, how the real core must end
  } rows[] = {
      {"accepted as written", [](Json&) {}},
      {"listen port taken", [&](Json& c) { c["inbounds"][0]["listen_port"] = taken; },
       "exit status 1"},
      {"unknown top-level key", [](Json& c) { c["experimentl"] = Json::object(); }},
      {"misspelt utls key", [](Json& c) { c["outbounds"][1]["tls"]["utls"]["fingerprnt"] = "x"; }},
      {"unknown route rule key", [](Json& c) { c["route"]["rules"][0]["foo"] = 1; }},
      {"unknown dns server key", [](Json& c) { c["dns"]["servers"][0]["xx"] = 1; }},
      {"fingerprint in capitals",
       [](Json& c) { c["outbounds"][1]["tls"]["utls"]["fingerprint"] = "Chrome"; }},
      {"Random in capitals",
       [](Json& c) { c["outbounds"][1]["tls"]["utls"]["fingerprint"] = "Random"; }},
      {"fingerprint 360", [](Json& c) { c["outbounds"][1]["tls"]["utls"]["fingerprint"] = "360"; }},
      {"empty fingerprint", [](Json& c) { c["outbounds"][1]["tls"]["utls"]["fingerprint"] = ""; }},
      {"unknown flow", [](Json& c) { c["outbounds"][1]["flow"] = "xtls-rprx-direct"; }},
      {"flow with grpc", [](Json& c) { c["outbounds"][1]["flow"] = "xtls-rprx-vision"; }},
      {"default outside the selector", [](Json& c) { c["outbounds"][0]["default"] = "srv9"; }},
      {"selector member missing",
       [](Json& c) { c["outbounds"][0]["outbounds"] = Json::array({"srv9"}); }},
      {"selector without members", [](Json& c) { c["outbounds"][0]["outbounds"] = Json::array(); }},
      {"short public key",
       [](Json& c) { c["outbounds"][1]["tls"]["reality"]["public_key"] = "abc"; }},
      {"public key in the standard alphabet",
       [](Json& c) {
         // The test's usual key with "+" in place of "-": the length is right and only the
         // alphabet is wrong.
         c["outbounds"][1]["tls"]["reality"]["public_key"] =
             "jNXHt1yRo0vDuchQlIP6Z0ZvjT3KtzVI+T4E7RoLJS0";
       }},
      {"odd short id", [](Json& c) { c["outbounds"][1]["tls"]["reality"]["short_id"] = "abc"; }},
      {"short id not hex", [](Json& c) { c["outbounds"][1]["tls"]["reality"]["short_id"] = "zz"; }},
      {"short id of 16 digits",
       [](Json& c) { c["outbounds"][1]["tls"]["reality"]["short_id"] = "0123456789abcdef"; }},
      {"short id of 18 digits crashes the core",
       [](Json& c) { c["outbounds"][1]["tls"]["reality"]["short_id"] = "0123456789abcdef01"; }},
      {"empty short id", [](Json& c) { c["outbounds"][1]["tls"]["reality"]["short_id"] = ""; }},
      {"dns detour direct", [](Json& c) { c["dns"]["servers"][1]["detour"] = "direct"; }},
      {"dns detour missing", [](Json& c) { c["dns"]["servers"][0]["detour"] = "nope"; }},
      {"dns server of unknown type", [](Json& c) { c["dns"]["servers"][0]["type"] = "bogus"; }},
      {"dns final missing", [](Json& c) { c["dns"]["final"] = "nope"; }},
      {"route final missing", [](Json& c) { c["route"]["final"] = "nope"; }},
      {"interval as a number",
       [](Json& c) {
         // Added at the end, so the outbounds the other rows address keep their positions. The
         // interval is a JSON number here, not text with a unit.
         c["outbounds"].push_back({{"type", "urltest"},
                                   {"tag", "auto"},
                                   {"outbounds", {"srv0"}},
                                   {"url", "https://example.com/"},
                                   {"interval", 180}});
       }},
      {"interval with an unknown unit",
       [](Json& c) {
         // Differs from the row before in the interval alone, which is now text but has a unit
         // that doesn't exist.
         c["outbounds"].push_back({{"type", "urltest"},
                                   {"tag", "auto"},
                                   {"outbounds", {"srv0"}},
                                   {"url", "https://example.com/"},
                                   {"interval", "3x"}});
       }},
      {"port as text", [](Json& c) { c["outbounds"][1]["server_port"] = "443"; }},
      {"port too large", [](Json& c) { c["outbounds"][1]["server_port"] = 70000; }},
      {"listen address not an IP", [](Json& c) { c["inbounds"][0]["listen"] = "nothost"; }},
      {"unknown inbound type", [](Json& c) { c["inbounds"][0]["type"] = "bogus"; }},
      {"unknown outbound type", [](Json& c) { c["outbounds"][2]["type"] = "bogus"; }},
      {"unknown transport type", [](Json& c) { c["outbounds"][1]["transport"]["type"] = "bogus"; }},
  };
  for (const Row& row : rows) {
    // Built anew for each row, so one row's damage never carries over into the next, and each row
    // gets a port found free just before.
    Json config = baseConfig();
    row.spoil(config);
    std::string path = write("config.json", indentedJson(config));
    // The two launches run one after the other, never together, since they share the file and the
    // port in it.
    Outcome real = launch(core_, path);
    Outcome fake = launch(test::fakeCore(), path);
    if (row.realExit) {
      EXPECT_EQ(real.exit, row.realExit) << row.name;
    }
    // For cores that came up this also compares how the forced stop ended them, as it is part of
    // the text after "running, then".
    EXPECT_EQ(fake.exit, real.exit) << row.name << "\nreal: " << lastLine(real);
    if (real.exit.starts_with("running")) continue;  // INFO lines differ in wording and number
    EXPECT_EQ(lastLine(fake), lastLine(real)) << row.name;
    if (real.exit == "exit status 2") {  // a Go panic: its message opens the output
      // Must stop the test here, because front() on an empty list is undefined.
      ASSERT_FALSE(real.lines.empty() || fake.lines.empty()) << row.name;
      EXPECT_EQ(fake.lines.front(), real.lines.front()) << row.name;
    }
  }
}

// The one place where the two cores are meant to disagree. Without it, making the fake core more
// lenient would go unnoticed, and a stray key from the generator could pass the tests that use it.
TEST_F(RealCore, StandInCoreRefusesKeysTheProgramNeverWritesWhichTheRealCoreTakes) {
  // Deliberately stricter: the generator must write only its own keys.
  struct Row {
    const char* name;
    std::function<void(Json&)> spoil;
  } rows[] = {
      {"sniff on an inbound", [](Json& c) { c["inbounds"][0]["sniff"] = true; }},
      {"experimental cache file",
       [](Json& c) {
         // Even switched off it must be refused: the key's presence is what counts, not its value.
         c["experimental"] = {{"cache_file", {{"enabled", false}}}};
       }},
  };
  for (const Row& row : rows) {
    Json config = baseConfig();
    row.spoil(config);
    std::string path = write("config.json", indentedJson(config));
    // Shows that the key is valid for the real core, so the refusal below is the fake core's own
    // rule and not a broken configuration.
    EXPECT_TRUE(launch(core_, path).exit.starts_with("running")) << row.name;
    EXPECT_EQ(launch(test::fakeCore(), path).exit, "exit status 1") << row.name;
  }
}

TEST_F(RealCore, ReadyLineAndForcedStopMatchTheStandIn) {
  std::string path = write("config.json", indentedJson(baseConfig()));
  for (const std::string& exe : {core_, test::fakeCore()}) {
    Outcome o = launch(exe, path);
    // The text begins with "running" only if the ready line was seen before the stop, so this
    // checks both the start and the way a forced stop is reported.
    EXPECT_EQ(o.exit, "running, then exit status 1") << exe;
    int ready = 0, listening = 0;
    for (const std::string& l : o.lines) {
      // Adds 1 for a matching line and 0 otherwise. The time in the parentheses differs from run
      // to run, so only the two ends are compared, as in "INFO[0000] sing-box started (0.01s)".
      ready += l.starts_with("INFO[0000] sing-box started (") && l.ends_with("s)");
      // The match stops at the colon because the port after it is a different free one in each
      // run.
      listening +=
          l.starts_with("INFO[0000] inbound/mixed[mixed-in]: tcp server started at 127.0.0.1:");
    }
    // Exactly one, not at least one: a line printed or delivered twice fails as well.
    EXPECT_EQ(ready, 1) << exe << ": " << ::testing::PrintToString(o.lines);
    EXPECT_EQ(listening, 1) << exe << ": " << ::testing::PrintToString(o.lines);
  }
}

}  // namespace
}  // namespace murn
