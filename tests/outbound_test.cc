/*
 * Builds outbound JSON from Server records and checks the fields that depend on a choice or a
 * fallback: fingerprint, dialled address, TLS name, TLS block and transport.
 */
#include "singbox/outbound.h"

#include <gtest/gtest.h>

namespace murn {
namespace {

// The match is exact: "random" becomes "chrome", but "Random" is passed on as it stands.
TEST(Outbound, FingerprintFallsBackToChromeOnlyForEmptyAndRandomChoices) {
  struct Case {
    const char* fp;
    const char* want;
  } cases[] = {
      {"", "chrome"},         {"random", "chrome"}, {"randomized", "chrome"}, {"Random", "Random"},
      {"firefox", "firefox"}, {"chrome", "chrome"}, {"safari", "safari"},
  };
  for (const Case& c : cases) {
    Server s{.Proto = "trojan", .Host = "h", .Port = 1, .Security = "tls", .FP = c.fp};
    EXPECT_EQ(outbound("srv0", s)["tls"]["utls"]["fingerprint"], c.want) << "fp=" << c.fp;
  }
}

TEST(Outbound, ResolvedAddressIsDialledWhileTlsNamesTheHost) {
  Server s{.Proto = "vless",
           .Host = "nl.example.com",
           .IP = "203.0.113.10",
           .Port = 443,
           .ID = "u",
           .Security = "tls",
           .Transport = "tcp"};
  // No SNI is set yet, so the TLS name falls back to Host while the connection goes to IP.
  Json o = outbound("srv3", s);
  EXPECT_EQ(o["server"], "203.0.113.10");
  EXPECT_EQ(o["tls"]["server_name"], "nl.example.com");
  EXPECT_EQ(o["tag"], "srv3");
  // Once set, SNI takes precedence over Host.
  s.SNI = "front.example.com";
  EXPECT_EQ(outbound("srv3", s)["tls"]["server_name"], "front.example.com");
}

TEST(Outbound, SecurityOtherThanTlsOrRealityWritesNoTls) {
  // Upper-case "TLS" counts as unknown, so letter case matters here too.
  for (const char* sec : {"none", "", "TLS", "xtls"}) {
    Server s{
        .Proto = "vless", .Host = "h", .Port = 1, .ID = "u", .Security = sec, .Transport = "tcp"};
    EXPECT_FALSE(outbound("srv0", s).contains("tls")) << "security=" << sec;
  }
}

TEST(Outbound, UnknownTransportIsPlainTcp) {
  // An unknown name leaves the transport block out rather than failing.
  for (const char* t : {"tcp", "", "h2", "quic", "WS"}) {
    Server s{.Proto = "trojan", .Host = "h", .Port = 1, .ID = "p", .Transport = t};
    EXPECT_FALSE(outbound("srv0", s).contains("transport")) << "transport=" << t;
  }
}

}  // namespace
}  // namespace murn
