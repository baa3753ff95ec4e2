#include "sub/share_link.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "records.h"
#include "support/link_oracle.h"

namespace murn {
namespace {

// A REALITY public key of the form the core decodes: 32 bytes, URL-safe base64 without padding.
#define KEY "jNXHt1yRo0vDuchQlIP6Z0ZvjT3KtzVI-T4E7RoLJS0"

TEST(ShareLinkTest, ParsesFullVlessRealityLink) {
  // KEY is a macro because the compiler joins only neighbouring string literals; a constant could
  // not stand inside the link like this.
  auto s = parseLink(
      "vless://0b1c-uuid@srv.example:443?flow=xtls-rprx-vision&security=reality&sni=www.sni.com"
      "&fp=chrome&pbk=" KEY "&sid=ab12&type=grpc&serviceName=Svc&alpn=h2,http/1.1#%F0%9F%87%A9 DE");
  ASSERT_TRUE(s) << s.error().text;
  EXPECT_EQ(s->Proto, "vless");
  EXPECT_EQ(s->Host, "srv.example");
  EXPECT_EQ(s->Port, 443);
  EXPECT_EQ(s->ID, "0b1c-uuid");
  EXPECT_EQ(s->Flow, "xtls-rprx-vision");
  EXPECT_EQ(s->Security, "reality");
  EXPECT_EQ(s->SNI, "www.sni.com");
  EXPECT_EQ(s->FP, "chrome");
  // The key is checked as a key but stored as the text from the link, not as its decoded 32 bytes.
  EXPECT_EQ(s->PBK, KEY);
  EXPECT_EQ(s->SID, "ab12");
  EXPECT_EQ(s->Transport, "grpc");
  EXPECT_EQ(s->Service, "Svc");
  EXPECT_EQ(s->ALPN, (std::vector<std::string>{"h2", "http/1.1"}));
  // The escapes %F0%9F%87%A9 become four raw bytes, while the blank, which stands unescaped in the
  // link, is accepted and kept.
  EXPECT_EQ(s->Name, "\xF0\x9F\x87\xA9 DE");
  // Nothing in the link gives a separate address, so IP stays empty although Host is set.
  EXPECT_EQ(s->IP, "");
  EXPECT_FALSE(s->Insecure);
}

// parseLink answers as the general URL reader does: the same server, every member compared, or the
// same refusal with the same text.
void expectAsTheUrlReader(const std::string& link) {
  Result<Server> read = parseLink(link);
  Result<Server> byUrl = test::linkByUrlReader(link);
  // When only one side accepts, neither branch below could read both results. ASSERT_EQ leaves
  // just this helper, so the caller's loop continues with its next link.
  ASSERT_EQ(read.has_value(), byUrl.has_value()) << link;
  if (byUrl) {
    // Server's own equality compares the members, and a failure prints the link but not which
    // member differs.
    EXPECT_TRUE(*read == *byUrl) << link;
  } else {
    EXPECT_EQ(read.error().text, byUrl.error().text) << link;
  }
}

// One accepted link and the members expected from it. The first field only labels the row in
// failure messages; the expected Server::Name is the last one, nameField.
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
      // Panels leave a Trojan password's colons unescaped: the whole user info is the password.
      {"trojan password with colons", "trojan://pa%40ss:re:st@h:1", "trojan", "h", "pa@ss:re:st",
       "tls", "tcp", "h"},
      {"vless id before colon", "vless://u:rest@h:1", "vless", "h", "u", "none", "tcp", "h"},
      {"ipv6 literal", "vless://u@[2001:db8::5]:443", "vless", "2001:db8::5", "u", "none", "tcp",
       "2001:db8::5"},
      {"capital reality with key", "vless://u@h:1?security=REALITY&pbk=" KEY, "vless", "h", "u",
       "reality", "tcp", "h"},
      {"security none written out", "vless://u@h:1?security=NONE", "vless", "h", "u", "none", "tcp",
       "h"},
      // The core's values, checked only where the outbound carries them.
      {"fingerprint firefox", "trojan://p@h:1?fp=firefox", "trojan", "h", "p", "tls", "tcp", "h"},
      {"fingerprint 360", "trojan://p@h:1?fp=360", "trojan", "h", "p", "tls", "tcp", "h"},
      {"fingerprint random", "trojan://p@h:1?fp=random", "trojan", "h", "p", "tls", "tcp", "h"},
      {"fingerprint randomized", "vless://u@h:1?security=tls&fp=randomized", "vless", "h", "u",
       "tls", "tcp", "h"},
      {"fingerprint android with reality", "vless://u@h:1?security=reality&fp=android&pbk=" KEY,
       "vless", "h", "u", "reality", "tcp", "h"},
      {"unknown fingerprint without tls is not written", "vless://u@h:1?fp=unsafe", "vless", "h",
       "u", "none", "tcp", "h"},
      {"short id of 16 digits in capitals",
       "vless://u@h:1?security=reality&sid=0123456789ABCDEF&pbk=" KEY, "vless", "h", "u", "reality",
       "tcp", "h"},
      {"empty short id", "vless://u@h:1?security=reality&sid=&pbk=" KEY, "vless", "h", "u",
       "reality", "tcp", "h"},
      {"short id without reality is not written", "vless://u@h:1?security=tls&sid=xyz", "vless",
       "h", "u", "tls", "tcp", "h"},
      {"vision flow", "vless://u@h:1?flow=xtls-rprx-vision&security=tls", "vless", "h", "u", "tls",
       "tcp", "h"},
      {"other flow over ws is not written", "vless://u@h:1?flow=rprx-xtls-splice&type=ws", "vless",
       "h", "u", "none", "ws", "h"},
      {"trojan carries no flow", "trojan://p@h:1?flow=rprx-xtls-splice", "trojan", "h", "p", "tls",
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
  // The key rows follow from base64 arithmetic: 32 bytes are 256 bits, and at 6 bits a character
  // that takes 43 characters without padding. So 42 or 44 characters fail, as does a "=" (%3D) at
  // the end or a "+" (%2B) where the URL-safe alphabet has "-". A short id needs an even number of
  // hex digits, at most 16: "abc" and 18 digits are refused. The port must lie in 1 to 65535, and
  // a link without one is called incomplete before its missing key is noticed.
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
      // Security words other than none, tls and reality would leave the server without TLS.
      {"xtls", "vless://u@h:1?security=Xtls", "защита xtls не поддерживается"},
      {"trojan xtls", "trojan://p@h:1?security=xtls", "защита xtls не поддерживается"},
      {"security word with a blank", "vless://u@h:1?security=tls%20",
       "защита tls  не поддерживается"},
      {"security word before a missing key", "vless://u@h:1?security=realty",
       "защита realty не поддерживается"},
      // Values the core refuses at start: one of them would stop it for every server.
      {"unknown fingerprint", "vless://u@h:1?security=tls&fp=unsafe",
       "отпечаток TLS unsafe не поддерживается"},
      {"fingerprint of another library", "trojan://p@h:1?fp=hellochrome_120",
       "отпечаток TLS hellochrome_120 не поддерживается"},
      {"fingerprint in capitals", "trojan://p@h:1?fp=Chrome",
       "отпечаток TLS Chrome не поддерживается"},
      {"random in capitals", "trojan://p@h:1?fp=Random", "отпечаток TLS Random не поддерживается"},
      {"unknown fingerprint with reality", "vless://u@h:1?security=reality&fp=qq2&pbk=" KEY,
       "отпечаток TLS qq2 не поддерживается"},
      {"redacted key", "vless://u@h:1?security=reality&pbk=PUBKEY",
       "неверный публичный ключ reality"},
      {"key one character short",
       "vless://u@h:1?security=reality&pbk=jNXHt1yRo0vDuchQlIP6Z0ZvjT3KtzVI-T4E7RoLJS",
       "неверный публичный ключ reality"},
      {"key with padding", "vless://u@h:1?security=reality&pbk=" KEY "%3D",
       "неверный публичный ключ reality"},
      {"key one character long", "vless://u@h:1?security=reality&pbk=" KEY "A",
       "неверный публичный ключ reality"},
      {"key in standard base64",
       "vless://u@h:1?security=reality"
       "&pbk=jNXHt1yRo0vDuchQlIP6Z0ZvjT3KtzVI%2BT4E7RoLJS0",
       "неверный публичный ключ reality"},
      {"odd short id", "vless://u@h:1?security=reality&sid=abc&pbk=" KEY,
       "неверный short id reality"},
      {"short id of 18 digits", "vless://u@h:1?security=reality&sid=0123456789abcdef01&pbk=" KEY,
       "неверный short id reality"},
      {"short id not hex", "vless://u@h:1?security=reality&sid=zz&pbk=" KEY,
       "неверный short id reality"},
      {"old flow", "vless://u@h:1?flow=rprx-xtls-splice&security=tls",
       "flow rprx-xtls-splice не поддерживается"},
      {"flow in capitals", "vless://u@h:1?flow=XTLS-RPRX-VISION",
       "flow XTLS-RPRX-VISION не поддерживается"},
      {"h2", "vless://u@h:1?type=h2", "транспорт h2 не поддерживается"},
      {"xhttp", "trojan://p@h:1?type=XHTTP", "транспорт xhttp не поддерживается"},
      {"invalid escape in fragment", "vless://u@h:1#%zz", nullptr},
      {"invalid escape in query", "vless://u@h:1?path=%g0", nullptr},
      {"port with letters", "vless://u@h:1a", nullptr},
  };
  for (const auto& c : cases) {
    auto s = parseLink(c.link);
    // An accepted link has no error to read, so the test must stop before the comparison below.
    ASSERT_FALSE(s) << c.name;
    if (c.error) {
      EXPECT_EQ(s.error().text, c.error) << c.name;
    } else {
      // For rows without an exact text only the marker of the URL parser's message is looked for;
      // the rest of its wording may change without breaking the row.
      EXPECT_NE(s.error().text.find("parse \""), std::string::npos) << c.name << s.error().text;
    }
  }
}

// Links as the panels of Xray servers write them, read into what the core can use.
TEST(ShareLinkTest, XrayFormsTable) {
  struct Case {
    const char* name;
    const char* link;
    const char* transport;
    const char* headerType;
    const char* path;
    int64_t earlyData;
    const char* flow;
    const char* fp;
  } cases[] = {
      {"raw is tcp", "vless://u@h:1?type=raw&security=tls", "tcp", "", "", 0, "", ""},
      {"RAW in capitals", "vless://u@h:1?type=RAW", "tcp", "", "", 0, "", ""},
      {"tcp dressed as http", "vless://u@h:1?type=tcp&headerType=http&host=a.com&path=%2Fp", "tcp",
       "http", "/p", 0, "", ""},
      {"header none", "vless://u@h:1?type=raw&headerType=none", "tcp", "", "", 0, "", ""},
      {"header of another transport is not read", "vless://u@h:1?type=grpc&headerType=srtp", "grpc",
       "", "", 0, "", ""},
      {"vision for udp 443", "vless://u@h:1?security=tls&flow=xtls-rprx-vision-udp443", "tcp", "",
       "", 0, "xtls-rprx-vision", ""},
      {"randomized without alpn", "trojan://p@h:1?fp=randomizednoalpn", "tcp", "", "", 0, "",
       "randomized"},
      {"ws early data", "vless://u@h:1?type=ws&path=%2Fws%3Fed%3D2048", "ws", "", "/ws", 2048, "",
       ""},
      {"ws early data among other pairs", "vless://u@h:1?type=ws&path=/a?x=1%26ed=512%26y=2", "ws",
       "", "/a?x=1&y=2", 512, "", ""},
      {"ws hint without a number", "vless://u@h:1?type=ws&path=%2Fws%3Fed%3D", "ws", "", "/ws", 0,
       "", ""},
      {"httpupgrade loses the hint only", "trojan://p@h:1?type=httpupgrade&path=%2Fup%3Fed%3D2048",
       "httpupgrade", "", "/up", 0, "", ""},
      {"a query of a grpc path stays", "vless://u@h:1?type=grpc&path=%2Fg%3Fed%3D1", "grpc", "",
       "/g?ed=1", 0, "", ""},
      {"no encryption written out", "vless://u@h:1?encryption=none", "tcp", "", "", 0, "", ""},
      {"pin with checks turned off by the link",
       "vless://u@h:1?security=tls&pcs=ab12&allowInsecure=1", "tcp", "", "", 0, "", ""},
      {"pin without tls is not read", "vless://u@h:1?pcs=ab12", "tcp", "", "", 0, "", ""},
  };
  for (const auto& c : cases) {
    Result<Server> s = parseLink(c.link);
    ASSERT_TRUE(s) << c.name << ": " << s.error().text;
    EXPECT_EQ(s->Transport, c.transport) << c.name;
    EXPECT_EQ(s->HeaderType, c.headerType) << c.name;
    EXPECT_EQ(s->Path, c.path) << c.name;
    EXPECT_EQ(s->EarlyData, c.earlyData) << c.name;
    EXPECT_EQ(s->Flow, c.flow) << c.name;
    EXPECT_EQ(s->FP, c.fp) << c.name;
    expectAsTheUrlReader(c.link);
  }
}

// Lines left out are counted under a short word the page shows; the provider's notices are no
// servers at all.
TEST(ShareLinkTest, ReadLinkKindsAndReasons) {
  struct Case {
    const char* link;
    LinkLine::Kind kind;
    const char* word;  // the reason, or the notice's text
    const char* text;  // the refusal's sentence, nullptr when not compared
  } cases[] = {
      {"vless://u@h:1?type=xhttp&mode=auto", LinkLine::Kind::refused, "xhttp",
       "транспорт xhttp не поддерживается"},
      {"vless://u@h:1?type=kcp", LinkLine::Kind::refused, "kcp", nullptr},
      {"vless://u@h:1?encryption=mlkem768x25519plus.native.0rtt.KEY", LinkLine::Kind::refused,
       "шифрование VLESS", "шифрование VLESS mlkem768x25519plus ядро не поддерживает"},
      {"vless://u@h:1?security=tls&pcs=ab12", LinkLine::Kind::refused, "закреплённый сертификат",
       nullptr},
      {"trojan://p@h:1?vcn=h.example", LinkLine::Kind::refused, "закреплённый сертификат", nullptr},
      {"vless://u@h:1?type=tcp&headerType=srtp", LinkLine::Kind::refused, "заголовок srtp",
       "заголовок tcp srtp не поддерживается"},
      {"vmess://eyJhZGQiOiJoIn0=", LinkLine::Kind::refused, "vmess", nullptr},
      {"hysteria2://p@h:443", LinkLine::Kind::refused, "hysteria2", nullptr},
      {"just words", LinkLine::Kind::refused, "не ссылка", nullptr},
      {"vless://u@h:0", LinkLine::Kind::refused, "неполная ссылка", nullptr},
      {"vless://u@h:1#%zz", LinkLine::Kind::refused, "ошибка в ссылке", nullptr},
      {"vless://u@h:1?security=xtls", LinkLine::Kind::refused, "защита xtls", nullptr},
      {"vless://u@h:1?security=reality", LinkLine::Kind::refused, "reality без ключа", nullptr},
      {"vless://u@h:1?security=reality&pbk=x", LinkLine::Kind::refused, "ключ reality", nullptr},
      {"trojan://p@h:1?fp=hellochrome", LinkLine::Kind::refused, "отпечаток TLS", nullptr},
      {"vless://u@h:1?flow=xtls-rprx-direct", LinkLine::Kind::refused, "flow", nullptr},
      // Notices, as panels write them.
      {"vless://00000000-0000-0000-0000-000000000000@0.0.0.0:1?encryption=none&type=tcp"
       "#%D0%9F%D1%80%D0%B8%D0%BB%D0%BE%D0%B6%D0%B5%D0%BD%D0%B8%D0%B5%20%20",
       LinkLine::Kind::notice, "Приложение", nullptr},
      {"trojan://x@0.0.0.0:443#Expires%2001.02", LinkLine::Kind::notice, "Expires 01.02", nullptr},
      {"vless://u@[::]:8443#v6", LinkLine::Kind::notice, "v6", nullptr},
      {"vless://00000000-0000-0000-0000-000000000000@notice.example:1#Hi", LinkLine::Kind::notice,
       "Hi", nullptr},
      {"vless://u@127.0.0.1:1#Local", LinkLine::Kind::notice, "Local", nullptr},
      {"ss://x@0.0.0.0:1#Any%20scheme", LinkLine::Kind::notice, "Any scheme", nullptr},
      {"vless://u@0.0.0.0:1", LinkLine::Kind::notice, "", nullptr},
      // Port 1 on a real address with a real id is a server.
      {"vless://u@h.example:1", LinkLine::Kind::server, "", nullptr},
  };
  for (const auto& c : cases) {
    LinkLine line = readLink(c.link);
    EXPECT_EQ(line.kind, c.kind) << c.link << ": " << line.text;
    if (c.kind == LinkLine::Kind::refused) {
      EXPECT_EQ(line.reason, c.word) << c.link;
      if (c.text) {
        EXPECT_EQ(line.text, c.text) << c.link;
      }
    } else if (c.kind == LinkLine::Kind::notice) {
      EXPECT_EQ(line.notice, c.word) << c.link;
    }
    expectAsTheUrlReader(c.link);
  }
}

TEST(ShareLinkTest, QueryFields) {
  auto s = parseLink(
      "vless://u@h:1?type=ws&path=%2Fws%3Fed%3D2048&host=cdn.example&HOST=x&alpn=h2,,http/1.1"
      "&allowInsecure=true&insecure=1&sni=a&sni=b&servicename=lower");
  ASSERT_TRUE(s) << s.error().text;
  EXPECT_EQ(s->Path, "/ws");
  EXPECT_EQ(s->EarlyData, 2048);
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
  // A refusal is a valid answer here and passes silently, so a caller has to make sure by itself
  // that some links were accepted.
  if (!s) return;
  EXPECT_FALSE(s->Host.empty()) << round;
  EXPECT_TRUE(s->Port >= 1 && s->Port <= 65535) << round;
  EXPECT_FALSE(s->ID.empty()) << round;
  // Goes through the JSON value itself, not through its text, so bytes that a text writer would
  // escape or replace are compared as they are.
  Server back = serverFromJson(toJson(*s));
  EXPECT_EQ(back.Name, s->Name) << round;
  EXPECT_EQ(back.Proto, s->Proto) << round;
  EXPECT_EQ(back.Host, s->Host) << round;
  EXPECT_EQ(back.Port, s->Port) << round;
  EXPECT_EQ(back.Security, s->Security) << round;
  EXPECT_EQ(back.Transport, s->Transport) << round;
}

TEST(ShareLinkTest, ReadsAsTheUrlReader) {
  // The rows carry no expected result, so a link of either kind can be added without working out
  // its answer. Rows 0, 1, 2, 6 and 7 are also used by position further down; a row inserted
  // before them would change which links are altered there.
  const std::string links[] = {
      "vless://0b1c-uuid@srv.example:443?flow=xtls-rprx-vision&security=reality&sni=www.sni.com"
      "&fp=chrome&pbk=" KEY "&sid=ab12&type=grpc&serviceName=Svc&alpn=h2,http/1.1#%F0%9F%87%A9 DE",
      "trojan://pw@edge.example.net:8443?security=tls&sni=edge.example.net&alpn=h2,http/1.1"
      "&type=ws&host=cdn.example.net&allowInsecure=0&path=%2Fws%3Fed%3D2048#Netherlands%201",
      "vless://u@[2001:db8::5]:2053?security=tls&type=grpc&serviceName=grpc-svc&fp=firefox#IPv6",
      "vless://u@[2001:db8::5]?security=tls",
      "vless://u@[2001:db8::5:443",
      "vless://u@h:1:2?type=ws",
      "VLESS://a%40b@h.example:65535/some/path?type=WS&Security=TLS&security=Tls#%20Name%20",
      "vless://u:pw:more@h:1?sni=a+b&path=%2F+x&host=%41&insecure=%31",
      "vless://u@h%2Eexample:1",
      "vless://u@h:1?%73ni=a&s%6Ei=b",
      "vless://u@h:1?sni+=a&+sni=b",
      "vless://u@h:1?&&sni&=x&sni=late",
      "trojan://p@h:1?alpn=,&alpn=h2",
      "trojan://p@h:1?allowInsecure=1&allowInsecure=0",
      "trojan://p@h:1#",
      "trojan://p@h:1#%zz",
      "trojan://p@h:1/%zz",
      "trojan://p@h:1?path=%",
      "trojan://p@h:1?path=%4",
      "trojan://p@h:1?pa%th=x",
      "trojan://p@h:1?x=%4g",
      "trojan:/p@h:1",
      "trojan:p@h:1",
      "trojan:///p@h:1",
      "1trojan://p@h:1",
      "tro jan://p@h:1",
      "://p@h:1",
      "vmess://eyJhZGQiOiJleGFtcGxlLmNvbSIsInBvcnQiOjQ0M30=",
      "vless://u@h:1?security=reality&pbk=" KEY "&sid=0123456789abcdef01",
      "vless://u@h:1?flow=xtls-rprx-vision&type=ws",
      "vless://u@h:1?type=h2",
      "vless://u@h :1",
      "vless://u@h\x01:1",
      "vless://u\x7f@h:1",
      "vless://\xd0\xb8@\xd0\xb8.example:1#\xff",
      "vless://u@h<x>:1",
      "vless://u^@h:1",
      "vless://u@@h:1",
      "vless://@h:1",
      "vless://u@:1",
      "vless://u@h:",
      "vless://u@h:0",
      "vless://u@h:00000000000000000001",
      // The words the checks read, escaped or in other cases.
      "vless://u@h:1?security=re%61lity&pbk=" KEY,
      "vless://u@h:1?type=w%73",
      "trojan://p@h:1?fp=fire%66ox",
      "vless://u@h:1?security=reality&pbk=" KEY "&sid=a%62",
      "vless://u@h:1?flow=xtls-rprx-visio%6E",
      "vless://u@h:1?security=tls&fp=chrome+",
      "vless://u@h:1?type=GrPc&security=REALITY&pbk=" KEY,
      "vless://u@h:1?security=xtls",
      "trojan://p@h:1?fp=Random",
      "trojan://p@h:1?fp=random",
      "vless://u@h:1?security=reality",
      // Escaped names and values longer than a string holds without memory of its own.
      "trojan://p@h:1?path=%2Fa%2Fvery%2Flong%2Fpath+here&sni=www.%65xample.com"
      "#%F0%9F%87%A9%F0%9F%87%AA%20Germany%2075",
      // Names of about sixteen bytes with escapes at their ends, and a long one of many escapes.
      "trojan://p@h:1#0123456789abcdef",
      "trojan://p@h:1#0123456789abcde%41",
      "trojan://p@h:1#%410123456789abcdef%42",
      "trojan://p@h:1#" +
          [] {
            std::string name;
            // Each round adds 11 bytes that decode to 7, so the fragment of 440 bytes holds 80
            // escapes and decodes to 280 bytes before its last blank is trimmed.
            for (int k = 0; k < 40; ++k) name += "%D0%B8name ";
            return name;
          }(),
      "",
  };
  for (const std::string& link : links) expectAsTheUrlReader(link);
  // Each of these bytes in each place of some of them: escapes, separators, brackets, controls,
  // blanks and bytes of multi-byte characters wherever they can go.
  const std::string bytes = std::string("%+@:[]/?#&=A0.-_~!$'()*,;\"<>^` \x01\x7f\x80\xff") + '\0';
  // These bases cover between them a user name with escapes, a bracketed IPv6 host, a path after
  // the port, repeated names in the query and a fragment that begins and ends with an escape.
  for (const std::string& base : {links[0], links[1], links[2], links[6], links[7],
                                  std::string("trojan://p@h:1#%410123456789abcdef%42")}) {
    // Every position is tried with all 36 bytes, once in place of the byte there and once in front
    // of it. The last base, 37 bytes long, alone gives 37 * 36 * 2 = 2664 links, so a longer base
    // adds noticeably to the running time. Nothing is added after the last byte.
    for (size_t at = 0; at < base.size(); ++at) {
      for (char b : bytes) {
        std::string changed = base;
        changed[at] = b;
        expectAsTheUrlReader(changed);
        std::string added = base;
        added.insert(at, 1, b);
        expectAsTheUrlReader(added);
      }
    }
  }
}

TEST(ShareLinkTest, ArbitraryBytesNeverCrashAndAcceptedServersAreWhole) {
  std::string s = "vless://u@h:1?a=";
  const std::string good =
      "vless://0b1c-uuid@srv.example:443?security=tls&sni=a.example&type=ws&path=%2Fp#Name";
  int accepted = 0;
  for (int i = 0; i < 3000; ++i) {
    // 167 is odd, so any 256 rounds in a row produce each byte value once, starting with 13, 180
    // and 91. The sequence is fixed, and a failing round number can be repeated.
    char byte = static_cast<char>((i * 167 + 13) & 0xFF);
    s.push_back(byte);
    expectWhole(parseLink(s), i);
    // Cuts up to 16 bytes off the front, which is the whole starting text, so broken schemes are
    // read as well. After the push_back the string has at least 17 bytes, so substr never starts
    // past its end.
    expectWhole(parseLink(std::string_view(s).substr(i % 17)), i);
    // One byte of a good link changed: many of these still parse.
    std::string changed = good;
    // The good link has 83 bytes, so in 3000 rounds each position is changed 36 or 37 times, with
    // a different byte each time.
    changed[static_cast<size_t>(i) % good.size()] = byte;
    Result<Server> whole = parseLink(changed);
    // Adds one for an accepted link. Without this count the test would also pass if parseLink
    // refused everything, since expectWhole skips refusals.
    accepted += whole.has_value();
    expectWhole(whole, i);
  }
  EXPECT_GT(accepted, 0) << "the loop never reached an accepted server";
}

}  // namespace
}  // namespace murn
