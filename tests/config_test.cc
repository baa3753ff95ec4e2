// The configuration the core is given, compared as exact text with the files in tests/golden/.
// Those files are the statement of what the core gets, byte for byte (so without a final
// newline): read a changed one before accepting it.
// To rewrite them from the current code, run the tests with MURN_UPDATE_GOLDEN=1 in the
// environment, then review the difference with git.
#include "singbox/config.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

namespace murn {
namespace {

// Native builds read the source tree directly; under Wine the Linux root is drive Z:.
std::string goldenPath(const std::string& name) {
#ifdef _WIN32
  return std::string("Z:") + MURN_SOURCE_DIR + "/tests/golden/" + name;
#else
  return std::string(MURN_SOURCE_DIR) + "/tests/golden/" + name;
#endif
}

// Binary mode keeps line endings as they are on Windows, where text mode would hide a CRLF
// difference. A file that can't be opened gives an empty string, which MatchesGoldenText reports
// as missing.
std::string goldenText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The value must be exactly "1"; anything else, such as "true", leaves the tests comparing.
bool updateGoldens() {
  const char* v = std::getenv("MURN_UPDATE_GOLDEN");
  return v && std::string(v) == "1";
}

// --- the servers of the cases, as resolveServers leaves them ---

Server realityTcp() {
  // FP is left empty while the reality keys are set, so the golden text also fixes what is written
  // when a link names no fingerprint.
  return Server{.Name = "Нидерланды",
                .Proto = "vless",
                .Host = "nl1.example.com",
                .IP = "203.0.113.10",
                .Port = 443,
                .ID = "b831381d-6324-4d53-ad4f-8cda48b30811",
                .Flow = "xtls-rprx-vision",
                .Security = "reality",
                .SNI = "www.microsoft.com",
                .FP = "",
                .PBK = "jNXHt1yRo0vDuchQlIP6Z0ZvjT3KtzVI-T4E7RoLJS0",
                .SID = "6ba85179e30d4fc2",
                .ALPN = {"h2"},
                .Transport = "tcp"};
}

// Flow, ALPN and the reality keys carry over from the TCP server, so this case also covers a flow
// set together with a WebSocket transport.
Server realityWs() {
  Server s = realityTcp();
  s.Transport = "ws";
  s.Path = "/vless";
  s.HostHdr = "cdn.example.com";
  return s;
}

Server trojanTls() {
  return Server{.Name = "Германия",
                .Proto = "trojan",
                .Host = "de1.example.com",
                .IP = "198.51.100.7",
                .Port = 8443,
                .ID = "trojan-password",
                .Security = "tls",
                .SNI = "de1.example.com",
                .Transport = "tcp"};
}

Server vlessGrpc() {
  return Server{.Name = "Финляндия",
                .Proto = "vless",
                .Host = "fi1.example.com",
                .IP = "192.0.2.55",
                .Port = 443,
                .ID = "0f6b4a52-1d55-4c38-9e0b-2b6c1f2d7a90",
                .Security = "tls",
                .SNI = "fi1.example.com",
                .FP = "firefox",
                .Transport = "grpc",
                .Service = "tunnel"};
}

// The order matters to rows that pick by index: index 1 is the Trojan server.
std::vector<Server> threeServers() {
  return {realityTcp(), trojanTls(), vlessGrpc()};
}

// IP, SNI, path and the other optional fields stay at their defaults, so the golden text shows
// what is written when they are absent.
Server trojanMinimal() {
  return Server{.Name = "tr.example.com",
                .Proto = "trojan",
                .Host = "tr.example.com",
                .Port = 443,
                .ID = "secret",
                .Security = "tls",
                .Transport = "tcp"};
}

// Name must be copied before host is moved into Host; in the other order it would be taken from a
// moved-from string.
Server named(std::string host, std::string ip) {
  Server s = trojanMinimal();
  s.Name = host;
  s.Host = std::move(host);
  s.IP = std::move(ip);
  return s;
}

struct Case {
  const char* golden;
  std::vector<Server> servers;
  std::string mode;
  int64_t index;
  bool ruDirect;
  std::string tunAddr;
  std::optional<CoreControl> control;
};

// The program's means of steering the automatic choice, with fixed ports and secret.
const CoreControl steered{.apiPort = 17901, .checkPort = 17902, .secret = std::string(32, 'a')};

std::vector<Case> cases() {
  Server grpcBare = vlessGrpc();
  grpcBare.Service = "";
  Server wsBare = trojanMinimal();
  wsBare.Transport = "ws";
  // TLS options, the fingerprint rule, httpupgrade, no TLS, and escaping in the written text.
  Server tlsOptions = vlessGrpc();
  tlsOptions.Transport = "tcp";
  tlsOptions.Flow = "xtls-rprx-vision";
  tlsOptions.ALPN = {"h2", "http/1.1"};
  tlsOptions.Insecure = true;
  Server upgrade = trojanTls();
  upgrade.FP = "safari";
  upgrade.Transport = "httpupgrade";
  upgrade.Path = "/up?ed=2048&x=<y>";
  upgrade.HostHdr = "up.example.com";
  Server plain = realityWs();
  plain.Security = "none";
  plain.FP = "randomized";
  Server upgradeBare = trojanTls();
  upgradeBare.FP = "random";
  upgradeBare.Transport = "httpupgrade";
  upgradeBare.IP = "";
  // What Xray servers need written: ws over TLS with early data, tcp dressed as HTTP, and a flow
  // that HTTP-dressed tcp cannot carry.
  Server wsEarly = trojanTls();
  wsEarly.Transport = "ws";
  wsEarly.ALPN = {"h2", "http/1.1"};
  wsEarly.Path = "/ws";
  wsEarly.EarlyData = 2048;
  Server httpDressed = vlessGrpc();
  httpDressed.Security = "none";
  httpDressed.Transport = "tcp";
  httpDressed.HeaderType = "http";
  httpDressed.Flow = "xtls-rprx-vision";
  httpDressed.HostHdr = "a.example.com, b.example.com";
  httpDressed.Path = "/get,/other";
  upgradeBare.SNI = "";

  return {
      {"config_proxy_one_server.json", {trojanTls()}, "proxy", -1, false, ""},
      {"config_three_auto.json", threeServers(), "proxy", -1, false, ""},
      // Any index out of range is the automatic choice.
      {"config_three_auto.json", threeServers(), "proxy", 7, false, ""},
      {"config_three_auto.json", threeServers(), "proxy", -5, false, ""},
      {"config_three_index1.json", threeServers(), "proxy", 1, false, ""},
      {"config_tun_ru_direct.json", threeServers(), "tun", -1, true, "10.233.79.1/30"},
      {"config_tun_no_addr.json", {realityTcp()}, "tun", 0, false, ""},
      // Any mode but "tun" is the proxy shape.
      {"config_duplicate_and_missing_addresses.json",
       {named("a.example.com", "203.0.113.10"), named("b.example.com", "203.0.113.10"),
        named("198.51.100.20", ""), named("lost.example.com", ""), named("2001:db8::1", "")},
       "Tun",
       2,
       true,
       "10.233.79.1/30"},
      {"config_tun_no_addresses.json",
       {named("lost.example.com", ""), named("2001:db8::1", "")},
       "tun",
       -1,
       false,
       "172.27.91.1/30"},
      {"config_vless_reality_tcp.json", {realityTcp()}, "proxy", 0, false, ""},
      {"config_vless_reality_ws.json", {realityWs()}, "proxy", 0, false, ""},
      {"config_trojan_minimal.json", {trojanMinimal()}, "proxy", 0, false, ""},
      {"config_grpc_no_service.json", {grpcBare}, "proxy", 0, false, ""},
      {"config_ws_bare.json", {wsBare}, "proxy", 0, false, ""},
      {"config_tls_options.json", {tlsOptions, upgrade, plain, upgradeBare}, "proxy", 3, false, ""},
      {"config_xray_forms.json", {wsEarly, httpDressed}, "proxy", -1, false, ""},
      // The steered automatic choice: the control API, the check inbound and its selector, and
      // the selector "proxy" that can be pinned. A chosen server or a single one is not steered.
      {"config_three_auto_steered.json", threeServers(), "proxy", -1, false, "", steered},
      {"config_tun_auto_steered.json", threeServers(), "tun", -1, true, "10.233.79.1/30", steered},
      {"config_three_index1.json", threeServers(), "proxy", 1, false, "", steered},
      {"config_proxy_one_server.json", {trojanTls()}, "proxy", -1, false, "", steered},
  };
}

// A row's mode text read the way settings.json is read.
Mode modeOf(const std::string& text) {
  // The nested braces build an object with one member, {"mode": text}. Other settings are absent
  // from it, and just the Mode field of the result is used.
  return settingsFromJson(OJson{{"mode", text}}).Mode;
}

// The file name alone would not identify a row, because three rows share config_three_auto.json;
// mode and index tell them apart.
std::string describe(const Case& c) {
  return std::string(c.golden) + " (mode " + c.mode + ", index " + std::to_string(c.index) + ")";
}

TEST(Config, MatchesGoldenText) {
  for (const Case& c : cases()) {
    std::string got =
        buildConfig(c.servers, modeOf(c.mode), c.index, c.ruDirect, c.tunAddr, c.control);
    if (updateGoldens()) {
      std::ofstream(goldenPath(c.golden), std::ios::binary | std::ios::trunc) << got;
      continue;
    }
    std::string want = goldenText(goldenPath(c.golden));
    ASSERT_FALSE(want.empty()) << "missing " << goldenPath(c.golden);
    EXPECT_EQ(got, want) << describe(c);
  }
  // A run that rewrote the files compared nothing: it must not read as a pass.
  if (updateGoldens())
    FAIL() << "the golden files were rewritten; run the tests again without MURN_UPDATE_GOLDEN";
}

// --- every object the core is given holds only keys the core knows ---

using Keys = std::set<std::string>;

struct KeyChecker {
  std::vector<std::string> faults;

  // Names alone are checked: a wrong value under a known key passes, and so does an allowed key
  // that is absent.
  void keys(const OJson& obj, const Keys& allowed, const std::string& where) {
    if (!obj.is_object()) {
      faults.push_back(where + " is not an object");
      return;
    }
    for (auto it = obj.begin(); it != obj.end(); ++it) {
      if (!allowed.count(it.key())) faults.push_back(where + "." + it.key());
    }
  }

  // An absent member is accepted, but one that is present and not an array is a fault. The
  // callback gets each element with its path, so the second outbound is reported as
  // "config.outbounds[1]".
  void each(const OJson& parent, const char* member, const std::string& where, auto check) {
    auto it = parent.find(member);
    if (it == parent.end()) return;
    if (!it->is_array()) {
      faults.push_back(where + "." + member + " is not an array");
      return;
    }
    for (size_t i = 0; i < it->size(); ++i) {
      check((*it)[i], where + "." + member + "[" + std::to_string(i) + "]");
    }
  }

  // Does nothing when the member is absent. If it is present but not an object, keys() records
  // that.
  void member(const OJson& parent, const char* name, const Keys& allowed,
              const std::string& where) {
    if (parent.is_object() && parent.contains(name)) {
      keys(parent[name], allowed, where + "." + name);
    }
  }

  // The allowed keys depend on the object's own "type". A missing type reads as an empty string,
  // matches no entry and is reported as unknown, and the object's keys are then not checked.
  void byType(const OJson& obj, const std::map<std::string, Keys>& kinds,
              const std::string& where) {
    std::string type = obj.is_object() ? obj.value("type", "") : "";
    auto kind = kinds.find(type);
    if (kind == kinds.end()) {
      faults.push_back(where + " has unknown type \"" + type + "\"");
      return;
    }
    keys(obj, kind->second, where);
  }

  void config(const OJson& c) {
    keys(c, {"log", "dns", "inbounds", "outbounds", "route", "experimental"}, "config");
    member(c, "log", {"level", "timestamp"}, "config");
    member(c, "experimental", {"clash_api"}, "config");
    if (c.contains("experimental")) {
      member(c["experimental"], "clash_api", {"external_controller", "secret"},
             "config.experimental");
    }
    member(c, "dns", {"servers", "rules", "final", "strategy"}, "config");
    if (c.contains("dns")) {
      each(c["dns"], "servers", "config.dns", [&](const OJson& s, const std::string& w) {
        keys(s, {"type", "tag", "server", "detour"}, w);
      });
      each(c["dns"], "rules", "config.dns", [&](const OJson& r, const std::string& w) {
        keys(r, {"domain_suffix", "server"}, w);
      });
    }
    each(c, "inbounds", "config", [&](const OJson& in, const std::string& w) {
      byType(in,
             {{"mixed", {"type", "tag", "listen", "listen_port"}},
              {"tun",
               {"type", "tag", "interface_name", "address", "mtu", "auto_route", "strict_route",
                "stack", "route_exclude_address"}}},
             w);
    });
    each(c, "outbounds", "config", [&](const OJson& o, const std::string& w) {
      byType(o,
             {{"selector", {"type", "tag", "outbounds", "default", "interrupt_exist_connections"}},
              {"urltest", {"type", "tag", "outbounds", "url", "interval"}},
              {"vless",
               {"type", "tag", "server", "server_port", "uuid", "flow", "packet_encoding", "tls",
                "transport"}},
              {"trojan", {"type", "tag", "server", "server_port", "password", "tls", "transport"}},
              {"direct", {"type", "tag"}}},
             w);
      member(o, "tls", {"enabled", "server_name", "insecure", "alpn", "utls", "reality"}, w);
      if (o.contains("tls")) {
        member(o["tls"], "utls", {"enabled", "fingerprint"}, w + ".tls");
        member(o["tls"], "reality", {"enabled", "public_key", "short_id"}, w + ".tls");
      }
      if (o.contains("transport")) {
        const OJson& t = o["transport"];
        byType(t,
               {{"grpc", {"type", "service_name"}},
                {"ws", {"type", "path", "headers", "max_early_data", "early_data_header_name"}},
                {"httpupgrade", {"type", "path", "host"}},
                {"http", {"type", "host", "path"}}},
               w + ".transport");
        // HTTP headers are a free map for the core; this program only ever sends Host.
        member(t, "headers", {"Host"}, w + ".transport");
      }
    });
    member(c, "route", {"rules", "final", "auto_detect_interface", "default_domain_resolver"},
           "config");
    if (c.contains("route")) {
      each(c["route"], "rules", "config.route", [&](const OJson& r, const std::string& w) {
        keys(r,
             {"action", "inbound", "protocol", "ip_is_private", "ip_cidr", "domain_suffix",
              "outbound"},
             w);
      });
    }
  }
};

TEST(Config, WritesOnlyKeysTheCoreKnows) {
  for (const Case& c : cases()) {
    auto parsed = parseJson(
        buildConfig(c.servers, modeOf(c.mode), c.index, c.ruDirect, c.tunAddr, c.control));
    ASSERT_TRUE(parsed) << describe(c);
    KeyChecker check;
    check.config(*parsed);
    EXPECT_TRUE(check.faults.empty())
        << describe(c) << ": " << ::testing::PrintToString(check.faults);
  }
}

// The checker itself must catch what the core would refuse.
TEST(Config, KeyCheckerRefusesUnknownKeys) {
  // Tunnel mode and the direct rule are chosen so that the text has an inbound, a server with TLS
  // and transport, and route rules to spoil. The four edits below each add one unknown key at a
  // different depth.
  OJson c = *parseJson(buildConfig({realityWs()}, Mode::tun, -1, true, ""));
  c["outbounds"][1]["tls"]["utls"]["fingerprnt"] = "chrome";
  c["inbounds"][0]["sniff"] = true;
  c["outbounds"][1]["transport"]["headers"]["User-Agent"] = "x";
  c["route"]["rules"][0]["port"] = 53;
  KeyChecker check;
  check.config(c);
  // The expected order is that of the walk in config(), not of the edits: inbounds, then outbounds
  // with TLS before transport, then route. Exact equality also proves that the unedited parts
  // raise no fault.
  EXPECT_EQ(check.faults,
            (std::vector<std::string>{
                "config.inbounds[0].sniff", "config.outbounds[1].tls.utls.fingerprnt",
                "config.outbounds[1].transport.headers.User-Agent", "config.route.rules[0].port"}));
}

}  // namespace
}  // namespace murn
