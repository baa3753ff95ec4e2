#include "records.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

namespace murn {
namespace {

TEST(Records, SettingsJsonOmitsEmptyEmailAndKeepsFieldOrder) {
  Settings s;
  // subUrl is written even when empty, while the email key appears only once it holds text.
  EXPECT_EQ(compactJson(toJson(s)), R"({"subUrl":"","mode":"proxy","ruDirect":false,"server":-1})");
  s.Email = "a@b.c";
  s.SubURL = "https://x/y?a=1&b=<2>";
  EXPECT_EQ(compactJson(toJson(s)),
            R"({"subUrl":"https://x/y?a=1\u0026b=\u003c2\u003e","mode":"proxy","ruDirect":false,)"
            R"("server":-1,"email":"a@b.c"})");
}

// A server with every member set, the ones no JSON writes included.
Server everyMemberSet() {
  return {.Name = "n",
          .Proto = "vless",
          .Host = "h",
          .IP = "1.2.3.4",
          .Port = 443,
          .ID = "uuid",
          .Flow = "xtls-rprx-vision",
          .Security = "reality",
          .SNI = "sni",
          .FP = "chrome",
          .PBK = "key",
          .SID = "ab",
          .ALPN = {"h2"},
          .Insecure = true,
          .Transport = "tcp",
          .HeaderType = "http",
          .Path = "/p",
          .EarlyData = 2048,
          .HostHdr = "hh",
          .Service = "svc"};
}

TEST(Records, ServerJsonCarriesNoCredentials) {
  Server s = everyMemberSet();
  EXPECT_EQ(
      compactJson(toJson(s)),
      R"({"name":"n","proto":"vless","host":"h","port":443,"security":"reality","transport":"tcp"})");
  // The keys are added by hand since the writer leaves them out: the reader must ignore them even
  // when present, yet still take the port.
  OJson withSecrets = toJson(s);
  withSecrets["id"] = "uuid";
  withSecrets["pbk"] = "key";
  Server back = serverFromJson(withSecrets);
  EXPECT_EQ(back.ID, "");
  EXPECT_EQ(back.PBK, "");
  EXPECT_EQ(back.Port, 443);
}

// Two servers are equal only when every member is, the ones no JSON writes included: the share-link
// tests compare whole servers this way.
TEST(Records, ServerEqualityComparesEveryMember) {
  const Server full = everyMemberSet();
  void (*const changes[])(Server&) = {
      [](Server& s) { s.Name += "x"; },
      [](Server& s) { s.Proto += "x"; },
      [](Server& s) { s.Host += "x"; },
      [](Server& s) { s.IP += "x"; },
      [](Server& s) { ++s.Port; },
      [](Server& s) { s.ID += "x"; },
      [](Server& s) { s.Flow += "x"; },
      [](Server& s) { s.Security += "x"; },
      [](Server& s) { s.SNI += "x"; },
      [](Server& s) { s.FP += "x"; },
      [](Server& s) { s.PBK += "x"; },
      [](Server& s) { s.SID += "x"; },
      [](Server& s) { s.ALPN.push_back(""); },
      [](Server& s) { s.Insecure = false; },
      [](Server& s) { s.Transport += "x"; },
      [](Server& s) { s.HeaderType += "x"; },
      [](Server& s) { s.Path += "x"; },
      [](Server& s) { ++s.EarlyData; },
      [](Server& s) { s.HostHdr += "x"; },
      [](Server& s) { s.Service += "x"; },
  };
  EXPECT_TRUE(full == Server(full));
  for (size_t k = 0; k < std::size(changes); ++k) {
    Server changed = full;
    changes[k](changed);
    EXPECT_FALSE(changed == full) << "member " << k;
  }
}

TEST(Records, SubInfoRoundTripAndEmptyServersAsNull) {
  SubInfo s{
      .Title = "T", .Expire = 1, .Used = 2, .Total = 3, .Servers = {}, .Skipped = 4, .Fetched = 5};
  EXPECT_EQ(
      compactJson(toJson(s)),
      R"({"title":"T","expire":1,"used":2,"total":3,"servers":null,"skipped":4,"fetched":5,)"
      R"("skippedBy":[],"notices":[],"announce":"","supportUrl":"","pageUrl":"","updateHours":0})");
  s.Servers.push_back(Server{.Name = "a", .Proto = "trojan", .Host = "h", .Port = 1});
  s.SkippedBy = {{"xhttp", 3}, {"шифрование VLESS", 1}};
  s.Notices = {"Приложение не поддерживается"};
  s.Announce = "Скидка\nдо пятницы";
  s.SupportURL = "https://support.example/help";
  s.PageURL = "https://panel.example/sub/a";
  s.UpdateHours = 12;
  SubInfo back = subInfoFromJson(toJson(s));
  ASSERT_EQ(back.Servers.size(), 1u);
  EXPECT_EQ(back.Servers[0].Name, "a");
  EXPECT_EQ(back.Fetched, 5);
  EXPECT_EQ(back.SkippedBy, s.SkippedBy);
  EXPECT_EQ(back.Notices, s.Notices);
  EXPECT_EQ(back.Announce, s.Announce);
  EXPECT_EQ(back.SupportURL, s.SupportURL);
  EXPECT_EQ(back.PageURL, s.PageURL);
  EXPECT_EQ(back.UpdateHours, 12);
}

TEST(Records, SettingsReaderKeepsDefaultsForWrongTypes) {
  // subUrl is a number, ruDirect a string and server a fraction, so these keep their defaults;
  // mode is still read, and the unknown key is no error.
  auto j = parseJson(R"({"subUrl":5,"mode":"tun","ruDirect":"yes","server":2.9,"extra":1})");
  ASSERT_TRUE(j);
  Settings s = settingsFromJson(*j);
  EXPECT_EQ(s.SubURL, "");
  EXPECT_EQ(s.Mode, Mode::tun);
  EXPECT_FALSE(s.RuDirect);
  EXPECT_EQ(s.Server, -1);
}

// The server's index is a whole number: any other number is of the wrong type and keeps the
// default it is read over.
TEST(Records, ServerIndexIsReadOnlyAsAWholeNumber) {
  struct Row {
    const char* server;
    std::optional<int64_t> read;  // none: the default stays
  } rows[] = {
      {"3", 3},
      {"0", 0},
      {"-1", -1},
      {"9223372036854775807", INT64_MAX},
      {"2.5", std::nullopt},
      {"2.0", std::nullopt},
      {"2e0", std::nullopt},
      {"1e300", std::nullopt},
      {"-0.5", std::nullopt},
      {"9223372036854775808", std::nullopt},
      {"18446744073709551615", std::nullopt},
      {"-9223372036854775809", std::nullopt},
      {"\"2\"", std::nullopt},
      {"null", std::nullopt},
  };
  for (const Row& r : rows) {
    std::optional<OJson> j = parseJson(std::string(R"({"server":)") + r.server + "}");
    ASSERT_TRUE(j) << r.server;
    // Two bases tell a kept value from a fixed fallback: 2.5 must give -1 and then 1, while 3
    // gives 3 both times.
    for (int64_t base : {int64_t(-1), int64_t(1)}) {
      EXPECT_EQ(settingsFromJson(*j, Settings{.Server = base}).Server, r.read.value_or(base))
          << r.server << " over " << base;
    }
  }
}

}  // namespace
}  // namespace murn
