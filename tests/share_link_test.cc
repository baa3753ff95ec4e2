#include "sub/share_link.h"

#include <gtest/gtest.h>

#include "records.h"

namespace murn {
namespace {

TEST(ShareLinkTest, ParsesFullVlessRealityLink) {
  auto s = parseLink(
      "vless://0b1c-uuid@srv.example:443?flow=xtls-rprx-vision&security=reality&sni=www.sni.com"
      "&fp=chrome&pbk=PUBKEY&sid=ab12&type=grpc&serviceName=Svc&alpn=h2,http/1.1#%F0%9F%87%A9 DE");
  ASSERT_TRUE(s) << s.error().text;
  EXPECT_EQ(s->Proto, "vless");
  EXPECT_EQ(s->Host, "srv.example");
  EXPECT_EQ(s->Port, 443);
  EXPECT_EQ(s->ID, "0b1c-uuid");
  EXPECT_EQ(s->Flow, "xtls-rprx-vision");
  EXPECT_EQ(s->Security, "reality");
  EXPECT_EQ(s->SNI, "www.sni.com");
  EXPECT_EQ(s->FP, "chrome");
  EXPECT_EQ(s->PBK, "PUBKEY");
  EXPECT_EQ(s->SID, "ab12");
  EXPECT_EQ(s->Transport, "grpc");
  EXPECT_EQ(s->Service, "Svc");
  EXPECT_EQ(s->ALPN, (std::vector<std::string>{"h2", "http/1.1"}));
  EXPECT_EQ(s->Name, "\xF0\x9F\x87\xA9 DE");
  EXPECT_EQ(s->IP, "");
  EXPECT_FALSE(s->Insecure);
}

struct Ok {
  const char* name;
  const char* link;
  const char* proto;
  const char* host;
  const char* id;
  const char* security;
  const char* transport;
  const char* nameField;
};

TEST(ShareLinkTest, AcceptsTable) {
  const Ok cases[] = {
      {"capital scheme", "VLESS://u@h.example:1", "vless", "h.example", "u", "none", "tcp",
       "h.example"},
      {"trojan default tls", "TroJan://pw@h:443", "trojan", "h", "pw", "tls", "tcp", "h"},
      {"fragment trimmed", "vless://u@h:1#%20%20Name%20", "vless", "h", "u", "none", "tcp", "Name"},
      {"fragment of spaces", "vless://u@h:1#%20%20", "vless", "h", "u", "none", "tcp", "h"},
      {"trojan password before colon", "trojan://pass:rest@h:1", "trojan", "h", "pass", "tls",
       "tcp", "h"},
      {"ipv6 literal", "vless://u@[2001:db8::5]:443", "vless", "2001:db8::5", "u", "none", "tcp",
       "2001:db8::5"},
      {"capital reality with key", "vless://u@h:1?security=REALITY&pbk=k", "vless", "h", "u",
       "reality", "tcp", "h"},
      {"other security word passes", "vless://u@h:1?security=Xtls", "vless", "h", "u", "xtls",
       "tcp", "h"},
      {"capital transport", "vless://u@h:1?type=WS", "vless", "h", "u", "none", "ws", "h"},
      {"httpupgrade", "trojan://p@h:1?type=httpupgrade", "trojan", "h", "p", "tls", "httpupgrade",
       "h"},
      {"user decoded", "vless://a%40b@h:65535", "vless", "h", "a@b", "none", "tcp", "h"},
  };
  for (const Ok& c : cases) {
    auto s = parseLink(c.link);
    ASSERT_TRUE(s) << c.name << ": " << s.error().text;
    EXPECT_EQ(s->Proto, c.proto) << c.name;
    EXPECT_EQ(s->Host, c.host) << c.name;
    EXPECT_EQ(s->ID, c.id) << c.name;
    EXPECT_EQ(s->Security, c.security) << c.name;
    EXPECT_EQ(s->Transport, c.transport) << c.name;
    EXPECT_EQ(s->Name, c.nameField) << c.name;
  }
}

TEST(ShareLinkTest, RefusesTable) {
  struct Case {
    const char* name;
    const char* link;
    const char* error;  // exact text, or nullptr for the URL parser's own text
  } cases[] = {
      {"vmess", "vmess://abc@h:1", "протокол vmess не поддерживается"},
      {"ss", "ss://YWVz@h:1", "протокол ss не поддерживается"},
      {"no scheme", "just some words", "протокол  не поддерживается"},
      {"no port even with keyless reality", "vless://u@h?security=reality", "неполная ссылка"},
      {"port zero", "vless://u@h:0", "неполная ссылка"},
      {"port too large", "vless://u@h:65536", "неполная ссылка"},
      {"port too long", "vless://u@h:99999999999999999999999", "неполная ссылка"},
      {"no user info", "vless://h:1", "неполная ссылка"},
      {"empty user", "vless://:pw@h:1", "неполная ссылка"},
      {"empty host", "vless://u@:1", "неполная ссылка"},
      {"opaque form", "vless:u@h:1", "неполная ссылка"},
      {"reality without key", "vless://u@h:1?security=REALITY", "reality без публичного ключа"},
      {"reality with empty key",
       "vless://u@h:1?security=reality&pbk=", "reality без публичного ключа"},
      {"h2", "vless://u@h:1?type=h2", "транспорт h2 не поддерживается"},
      {"xhttp", "trojan://p@h:1?type=XHTTP", "транспорт xhttp не поддерживается"},
      {"invalid escape in fragment", "vless://u@h:1#%zz", nullptr},
      {"invalid escape in query", "vless://u@h:1?path=%g0", nullptr},
      {"port with letters", "vless://u@h:1a", nullptr},
  };
  for (const auto& c : cases) {
    auto s = parseLink(c.link);
    ASSERT_FALSE(s) << c.name;
    if (c.error) {
      EXPECT_EQ(s.error().text, c.error) << c.name;
    } else {
      EXPECT_NE(s.error().text.find("parse \""), std::string::npos) << c.name << s.error().text;
    }
  }
}

TEST(ShareLinkTest, QueryFields) {
  auto s = parseLink(
      "vless://u@h:1?type=ws&path=%2Fws%3Fed%3D2048&host=cdn.example&HOST=x&alpn=h2,,http/1.1"
      "&allowInsecure=true&insecure=1&sni=a&sni=b&servicename=lower");
  ASSERT_TRUE(s) << s.error().text;
  EXPECT_EQ(s->Path, "/ws?ed=2048");
  EXPECT_EQ(s->HostHdr, "cdn.example");
  EXPECT_EQ(s->ALPN, (std::vector<std::string>{"h2", "", "http/1.1"}));
  EXPECT_TRUE(s->Insecure);
  EXPECT_EQ(s->SNI, "a");
  EXPECT_EQ(s->Service, "");

  struct Case {
    const char* query;
    bool insecure;
  } flags[] = {{"allowInsecure=1", true},
               {"allowInsecure=true", false},
               {"allowInsecure=0&insecure=1", true},
               {"insecure=yes", false},
               {"allowInsecure=1&allowInsecure=0", true},
               {"", false}};
  for (const auto& f : flags) {
    auto t = parseLink(std::string("trojan://p@h:1?") + f.query);
    ASSERT_TRUE(t) << f.query;
    EXPECT_EQ(t->Insecure, f.insecure) << f.query;
  }
}

// A server the parser accepts has a host, a port in range and a user name, and its written members
// survive the trip through its JSON record.
void expectWhole(const Result<Server>& s, int round) {
  if (!s) return;
  EXPECT_FALSE(s->Host.empty()) << round;
  EXPECT_TRUE(s->Port >= 1 && s->Port <= 65535) << round;
  EXPECT_FALSE(s->ID.empty()) << round;
  Server back = serverFromJson(toJson(*s));
  EXPECT_EQ(back.Name, s->Name) << round;
  EXPECT_EQ(back.Proto, s->Proto) << round;
  EXPECT_EQ(back.Host, s->Host) << round;
  EXPECT_EQ(back.Port, s->Port) << round;
  EXPECT_EQ(back.Security, s->Security) << round;
  EXPECT_EQ(back.Transport, s->Transport) << round;
}

TEST(ShareLinkTest, ArbitraryBytesNeverCrashAndAcceptedServersAreWhole) {
  std::string s = "vless://u@h:1?a=";
  const std::string good =
      "vless://0b1c-uuid@srv.example:443?security=tls&sni=a.example&type=ws&path=%2Fp#Name";
  int accepted = 0;
  for (int i = 0; i < 3000; ++i) {
    char byte = static_cast<char>((i * 167 + 13) & 0xFF);
    s.push_back(byte);
    expectWhole(parseLink(s), i);
    expectWhole(parseLink(std::string_view(s).substr(i % 17)), i);
    // One byte of a good link changed: many of these still parse.
    std::string changed = good;
    changed[static_cast<size_t>(i) % good.size()] = byte;
    Result<Server> whole = parseLink(changed);
    accepted += whole.has_value();
    expectWhole(whole, i);
  }
  EXPECT_GT(accepted, 0) << "the loop never reached an accepted server";
}

}  // namespace
}  // namespace murn
