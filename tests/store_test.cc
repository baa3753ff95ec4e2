/*
 * Runs the store of settings, subscription link and cached subscription against real files in a
 * temporary folder and a local HTTP server. Data goes in as a file written by hand, a change
 * through update or a downloaded body, and is read back from the store's accessors and from the
 * files themselves, so the file format is under test too. The files are what two stores over one
 * folder share, so a second store stands for a new start of the program. Where a test looks at
 * files written beforehand, load has to come first.
 */
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "app/store.h"
#include "data_files.h"
#include "os/files.h"
#include "sub/subscription.h"
#include "support/base64_encode.h"
#include "support/deep_json.h"
#include "support/fixture_server.h"
#include "support/temp_dir.h"
#include "util/json_text.h"

namespace murn {
namespace {

using test::FixtureReply;
using test::FixtureRequest;
using test::FixtureServer;
using test::TempDir;

// Parses to three servers in this order: the tests look for the key in the first and for "pw-2" as
// the ID of the second. The largest valid server index is therefore 2.
const std::string storedLinks =
    "vless://id-1@a.example:443?security=reality&pbk=KEY1Wm1tAy5Bq2Cr6Ds3Et7Fu4Gv8Hw9Ix0Jy1Kz2L_"
    "&sid=01#A\n"
    "trojan://pw-2@b.example:443#B\n"
    "vless://id-3@c.example:8443?type=ws&path=%2Fws#C\n";

// A missing file reads as "", the same as an empty one. Tests that depend on the difference ask
// fileExists first or require the text to parse as JSON.
std::string readAll(const std::string& path) {
  return readFile(path).value_or("");
}

class StoreTest : public ::testing::Test {
 protected:
  TempDir dir;
  // A further call gives a new store over the same folder, which knows nothing of the earlier one
  // but what that one wrote to disk.
  std::unique_ptr<Store> makeStore() { return std::make_unique<Store>(dir.path()); }
};

TEST_F(StoreTest, LoadDefaultsWithoutFiles) {
  auto store = makeStore();
  store->load();
  EXPECT_EQ(store->settings().SubURL, "");
  EXPECT_EQ(store->settings().Mode, Mode::proxy);
  EXPECT_FALSE(store->settings().RuDirect);
  // With -1 no entry of the server list is chosen; 0 would already be the first server.
  EXPECT_EQ(store->settings().Server, -1);
  EXPECT_FALSE(store->sub());
}

// A bad member costs only itself: with subUrl, ruDirect and server of the wrong type, "mode":"tun"
// in the same file is still taken. Text that is not a JSON object gives the defaults throughout.
TEST_F(StoreTest, LoadSettingsTable) {
  struct Case {
    const char* name;
    const char* file;
    // The mode is matched by exact case: "TUN" falls back to proxy, while true and 2 beside it are
    // kept.
    const char* mode;
    bool ruDirect;
    // A number in the file must be whole. 2.5 and "3" both give -1; they are neither rounded nor
    // converted.
    int64_t server;
    const char* subUrl;
  } cases[] = {
      {"capital tun", R"({"mode":"TUN","ruDirect":true,"server":2})", "proxy", true, 2, ""},
      {"tun", R"({"mode":"tun"})", "tun", false, -1, ""},
      {"no server, no ruDirect", R"({"subUrl":"https://s/x"})", "proxy", false, -1, "https://s/x"},
      {"wrong types", R"({"subUrl":5,"ruDirect":"yes","server":"3","mode":"tun"})", "tun", false,
       -1, ""},
      {"not json", "{not json", "proxy", false, -1, ""},
      {"array", "[1,2]", "proxy", false, -1, ""},
      {"empty mode", R"({"mode":""})", "proxy", false, -1, ""},
      {"fractional server", R"({"server":2.5,"mode":"tun"})", "tun", false, -1, ""},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(writeFileAtomic(settingsPath(dir.path()), c.file));
    // A new store for each row, so that no value of the row before can pass for one that was
    // loaded.
    auto store = makeStore();
    store->load();
    EXPECT_STREQ(modeText(store->settings().Mode), c.mode) << c.name;
    EXPECT_EQ(store->settings().RuDirect, c.ruDirect) << c.name;
    EXPECT_EQ(store->settings().Server, c.server) << c.name;
    EXPECT_EQ(store->settings().SubURL, c.subUrl) << c.name;
  }
}

TEST_F(StoreTest, SaveWritesIndentedSettings) {
  auto store = makeStore();
  store->load();
  store->update([](Settings& s) {
    s.SubURL = "https://sub.example/s?a=1&b=<2>";
    s.Mode = Mode::tun;
  });
  EXPECT_EQ(readAll(settingsPath(dir.path())),
            "{\n  \"subUrl\": \"https://sub.example/s?a=1\\u0026b=\\u003c2\\u003e\",\n"
            "  \"mode\": \"tun\",\n  \"ruDirect\": false,\n  \"server\": -1\n}");
  store->update([](Settings& s) { s.Email = "a@b.c"; });
  auto j = parseJson(readAll(settingsPath(dir.path())));
  ASSERT_TRUE(j);
  // back() is the value of the last member, so this also pins the e-mail's place after "server".
  EXPECT_EQ(j->back(), "a@b.c");
}

TEST_F(StoreTest, CacheIsRebuiltFromRaw) {
  // "info" lists two servers, "raw" now parses to three.
  OJson info = toJson(parseSubscriptionBody("vless://x@h:1\nvless://y@h:2\n"));
  // These members come from response headers at download time and cannot be found again in the
  // body, so "info" is their one source after a start.
  info["title"] = "Title";
  info["expire"] = 1893456000;
  info["used"] = 300;
  info["total"] = 1000;
  info["fetched"] = 1700000000;
  OJson cache = OJson::object();
  cache["info"] = info;
  // The body is kept as it was served, here in base64. Loading must decode it to find the links,
  // yet raw() has to return the undecoded text.
  cache["raw"] = test::encodeB64(storedLinks);
  ASSERT_TRUE(writeFileAtomic(cachePath(dir.path()), compactJson(cache)));
  auto store = makeStore();
  store->load();
  ASSERT_TRUE(store->sub());
  // Three and not two: the list comes from "raw", and the servers named in "info" are not used.
  // This is also how the key checked next comes back.
  ASSERT_EQ(store->sub()->Servers.size(), 3u);
  EXPECT_EQ(store->sub()->Servers[0].PBK, "KEY1Wm1tAy5Bq2Cr6Ds3Et7Fu4Gv8Hw9Ix0Jy1Kz2L_");
  EXPECT_EQ(store->sub()->Servers[1].ID, "pw-2");
  EXPECT_EQ(store->sub()->Title, "Title");
  EXPECT_EQ(store->sub()->Expire, 1893456000);
  EXPECT_EQ(store->sub()->Used, 300);
  EXPECT_EQ(store->sub()->Total, 1000);
  EXPECT_EQ(store->sub()->Fetched, 1700000000);
  EXPECT_EQ(store->raw(), test::encodeB64(storedLinks));
  EXPECT_EQ(store->snapshot().error, "");
}

// Both parts are needed, and they are dropped together: a good "raw" beside a null or absent
// "info" leaves raw() empty as well.
TEST_F(StoreTest, UnusableCachesAreIgnored) {
  for (const char* text : {R"({"info":null,"raw":"vless://x@h:1"})", R"({"raw":"vless://x@h:1"})",
                           R"({"info":{},"raw":5})", "garbage", R"([1])"}) {
    ASSERT_TRUE(writeFileAtomic(cachePath(dir.path()), text));
    auto store = makeStore();
    store->load();
    EXPECT_FALSE(store->sub()) << text;
    EXPECT_EQ(store->raw(), "") << text;
  }
}

// A file of the store that cannot be read is kept aside as it is before a save could take its
// place (the user's link may still be read out of it); the log says where it went.
TEST_F(StoreTest, DamagedFilesAreKeptAside) {
  struct Case {
    const char* name;
    std::string text;
    bool fifo = false;  // a FIFO in its place instead (POSIX)
  } cases[] = {
      {"cut short", R"({"subUrl":"https://sub.example/s/k)"},
      {"empty", ""},
      {"not an object", "[1]"},
      {"not UTF-8", "{\"subUrl\":\"https://s/\xff\"}"},
      {"nested too deep", test::deepObjects(100000)},
      {"a FIFO", "", true},
  };
  for (const Case& c : cases) {
#ifdef _WIN32
    if (c.fifo) continue;  // no FIFO in a Windows folder
#endif
    // The damage goes into one file at a time, with the other one absent, so the single log line
    // expected below can only be about this file.
    for (const std::string& file : {settingsPath(dir.path()), cachePath(dir.path())}) {
      // What the previous round left must go first: its kept copy would satisfy the check for
      // ".damaged" before this round has done anything. The files may be absent, so the results
      // are ignored.
      SCOPED_TRACE(std::string(c.name) + ": " + file);
      (void)removeFile(settingsPath(dir.path()));
      (void)removeFile(cachePath(dir.path()));
      (void)removeFile(file + ".damaged");
#ifndef _WIN32
      // The else stands inside the #if. On POSIX the block after #endif is its branch; on Windows
      // it is a plain block that runs each time.
      if (c.fifo) {
        ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
      } else
#endif
      {
        ASSERT_TRUE(writeFileAtomic(file, c.text));
      }
      auto store = makeStore();
      std::vector<std::string> log;
      store->load([&log](const std::string& line) { log.push_back(line); });
      EXPECT_EQ(store->settings().SubURL, "");
      EXPECT_FALSE(store->sub());
      // This save writes a new settings file, which would overwrite a damaged one still in its
      // place. The copy is looked for only afterwards, to show that it outlived the write.
      store->update([](Settings& s) { s.SubURL = "https://sub.example/new"; });
      EXPECT_TRUE(fileExists(file + ".damaged"));
      // Opening a FIFO for reading can wait for a writer that never comes, so for this case the
      // name is checked and the content left alone.
      if (!c.fifo) {
        EXPECT_EQ(readAll(file + ".damaged"), c.text);
      }
      ASSERT_EQ(log.size(), 1u);
      EXPECT_NE(log[0].find(file + ".damaged"), std::string::npos) << log[0];
    }
  }
}

TEST_F(StoreTest, RefreshInstallsAndWritesTheCache) {
  FixtureServer srv;
  srv.route("/sub", [](const FixtureRequest&) {
    return FixtureReply::text(storedLinks).with("Profile-Title", "T");
  });
  srv.route("/gone", [](const FixtureRequest&) { return FixtureReply::text("", 404); });

  // The chosen index before and after a refresh that brings three servers. 2 is the last valid one
  // and stays; 3 and 5 point past the end and become -1; -1 stays as it is.
  struct Case {
    int64_t before, after;
  } cases[] = {{5, -1}, {3, -1}, {2, 2}, {-1, -1}};
  for (const auto& c : cases) {
    auto store = makeStore();
    store->load();
    // An earlier failed refresh left its error behind.
    store->update([&](Settings& s) { s.SubURL = srv.url("/gone"); });
    // The failure has to come first: without an error in the snapshot, the empty error after the
    // good refresh would prove nothing.
    ASSERT_FALSE(store->refresh());
    ASSERT_NE(store->snapshot().error, "");
    store->update([&](Settings& s) {
      s.SubURL = srv.url("/sub");
      s.Server = c.before;
    });
    ASSERT_TRUE(store->refresh());
    EXPECT_EQ(store->settings().Server, c.after) << c.before;
    EXPECT_EQ(store->snapshot().error, "");
    ASSERT_TRUE(store->sub());
    EXPECT_EQ(store->sub()->Servers.size(), 3u);
    EXPECT_EQ(store->raw(), storedLinks);
  }
  std::string cacheText = readAll(cachePath(dir.path()));
  auto cache = parseJson(cacheText);
  ASSERT_TRUE(cache);
  ASSERT_EQ(cache->size(), 2u);
  // The order of the members is part of the format: "info" comes before "raw".
  EXPECT_EQ(cache->begin().key(), "info");
  EXPECT_EQ((*cache)["raw"], storedLinks);
  EXPECT_EQ((*cache)["info"]["title"], "T");
  // "id-1" is the first server's ID. It may stand in "raw", from which credentials are rebuilt,
  // but not in "info".
  EXPECT_EQ(compactJson((*cache)["info"]).find("id-1"), std::string::npos) << "credentials in info";
  // The body's own line breaks are escaped inside the JSON string, so a real newline could only
  // come from indenting.
  EXPECT_EQ(cacheText.find('\n'), std::string::npos) << "compact";

  // A failed refresh keeps the subscription, the raw text and the file.
  auto store = makeStore();
  store->load();
  ASSERT_TRUE(store->sub());
  // Keeping this pointer is what makes the comparison by address below valid. With no holder the
  // store may build the servers anew from the body, equal in content but at another address.
  SubPtr held = store->sub();
  store->update([&](Settings& s) { s.SubURL = srv.url("/gone"); });
  auto failed = store->refresh();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text, "подписка не найдена — проверьте ссылку в личном кабинете");
  EXPECT_EQ(store->snapshot().error, failed.error().text);
  EXPECT_EQ(store->sub(), held);
  EXPECT_EQ(store->raw(), storedLinks);
  EXPECT_EQ(readAll(cachePath(dir.path())), cacheText);
}

// The connect's refresh hands over the servers it read: while they are held, the store gives the
// same ones rather than reading the body again; the same servers come from the body afterwards.
TEST_F(StoreTest, RefreshWithServersHandsOverWhatItRead) {
  FixtureServer srv;
  srv.route("/sub", [](const FixtureRequest&) {
    return FixtureReply::text(storedLinks).with("Profile-Title", "T");
  });
  srv.route("/gone", [](const FixtureRequest&) { return FixtureReply::text("", 404); });
  auto store = makeStore();
  store->load();
  store->update([&](Settings& s) { s.SubURL = srv.url("/sub"); });
  Result<SubPtr> got = store->refreshWithServers();
  ASSERT_TRUE(got) << got.error().text;
  ASSERT_TRUE(*got);
  EXPECT_EQ((*got)->Servers.size(), 3u);
  EXPECT_EQ((*got)->Title, "T");
  // Compares addresses, not contents: current() and sub() must give the very object handed over.
  EXPECT_EQ(store->current().sub, *got);
  EXPECT_EQ(store->sub(), *got);
  EXPECT_EQ(store->snapshot().error, "");
  EXPECT_EQ(*store->snapshot().subJson, compactJson(toJson(**got)));

  // Given up, the servers are read from the body again: the same subscription.
  std::string handedOver = compactJson(toJson(**got));
  // Lets go of the handed-over servers. From here on the address means nothing, so the next
  // comparison is made on the JSON text.
  got = SubPtr();
  SubPtr reread = store->sub();
  ASSERT_TRUE(reread);
  EXPECT_EQ(compactJson(toJson(*reread)), handedOver);

  // A failed one hands over nothing and keeps the subscription.
  store->update([&](Settings& s) { s.SubURL = srv.url("/gone"); });
  Result<SubPtr> failed = store->refreshWithServers();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text, "подписка не найдена — проверьте ссылку в личном кабинете");
  // reread has been held across the failed refresh, so an equal address shows that the
  // subscription was not replaced.
  EXPECT_EQ(store->sub(), reread);
}

TEST_F(StoreTest, RefreshWithoutLink) {
  auto store = makeStore();
  store->load();
  auto r = store->refresh();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "ссылка подписки не задана");
  // A missing link is reported to the caller but not recorded: the snapshot's error stays empty.
  EXPECT_EQ(store->snapshot().error, "");
}

TEST_F(StoreTest, InvalidUtf8SurvivesTheCache) {
  FixtureServer srv;
  // \xff and \xfe never occur in UTF-8, and \xc3 needs a continuation byte where \x28 follows. The
  // first line is still a link and the second is not, hence one server.
  const std::string body = "vless://u@h:1#bad\xff\xfe name\n\xc3\x28\n";
  srv.route("/sub", [&](const FixtureRequest&) { return FixtureReply::text(body); });
  auto store = makeStore();
  store->load();
  store->update([&](Settings& s) { s.SubURL = srv.url("/sub"); });
  ASSERT_TRUE(store->refresh());
  // The second store has only the cache file to go by, so the odd bytes must have passed through
  // JSON and back.
  auto again = makeStore();
  again->load();
  ASSERT_TRUE(again->sub());
  EXPECT_EQ(again->sub()->Servers.size(), 1u);
  EXPECT_FALSE(compactJson(toJson(*again->sub())).empty());
}

// A cleaner may delete the data folder while the program runs: the next settings write and the
// next cache write put it back.
TEST_F(StoreTest, WritesRecreateADeletedDataFolder) {
  FixtureServer srv;
  srv.route("/sub", [](const FixtureRequest&) { return FixtureReply::text(storedLinks); });
  // A folder inside the temporary one, so the test can delete all of it and leave the fixture's
  // own folder standing.
  const std::string data = dir.file("MURN");
  ASSERT_TRUE(makeDirs(data));
  Store store(data);
  store.load();

  ASSERT_TRUE(removeTree(data));
  store.update([&](Settings& s) { s.SubURL = srv.url("/sub"); });
  auto saved = parseJson(readAll(settingsPath(data)));
  ASSERT_TRUE(saved) << "settings.json was not written";
  EXPECT_EQ((*saved)["subUrl"], srv.url("/sub"));

  // Deleted a second time because the settings write has just put the folder back; the cache write
  // must manage it alone.
  ASSERT_TRUE(removeTree(data));
  ASSERT_TRUE(store.refresh());
  auto cache = parseJson(readAll(cachePath(data)));
  ASSERT_TRUE(cache) << "subscription.json was not written";
  EXPECT_EQ((*cache)["raw"], storedLinks);
}

// What the provider says beside its servers survives the cache and a new start, and every
// download names this installation the same way.
TEST_F(StoreTest, ProviderInfoAndDeviceIdentifierLastAcrossStarts) {
  FixtureServer srv;
  std::vector<std::string> hwids;
  srv.route("/sub", [&](const FixtureRequest& r) {
    hwids.push_back(r.header("x-hwid"));
    return FixtureReply::text(storedLinks +
                              "vless://u@0.0.0.0:1#Notice\nvless://u@h:1?type=xhttp\n")
        .with("announce", "News")
        .with("support-url", "https://support.example/")
        .with("profile-update-interval", "6");
  });
  auto store = makeStore();
  store->adoptLink(srv.url("/sub"));
  ASSERT_TRUE(store->refresh());
  ASSERT_TRUE(store->refresh());
  ASSERT_EQ(hwids.size(), 2u);
  EXPECT_FALSE(hwids[0].empty());
  EXPECT_EQ(hwids[0], hwids[1]);

  auto again = makeStore();
  again->load();
  // The first store made the download, the second has only read the cache; both must give the same
  // account of the provider.
  for (const SubPtr& sub : {store->sub(), again->sub()}) {
    ASSERT_TRUE(sub);
    EXPECT_EQ(sub->Servers.size(), 3u);
    EXPECT_EQ(sub->Notices, (std::vector<std::string>{"Notice"}));
    EXPECT_EQ(sub->SkippedBy, (std::vector<SkipCount>{{"xhttp", 1}}));
    EXPECT_EQ(sub->Announce, "News");
    EXPECT_EQ(sub->SupportURL, "https://support.example/");
    EXPECT_EQ(sub->UpdateHours, 6);
  }
  std::optional<OJson> member = parseJson(*again->snapshot().subJson);
  ASSERT_TRUE(member);
  EXPECT_EQ((*member)["notices"][0], "Notice");
  EXPECT_EQ((*member)["servers"].size(), 3u);
  // Adds a third entry to hwids, this time sent by the store that was started later.
  ASSERT_TRUE(again->refresh());
  EXPECT_EQ(hwids.back(), hwids[0]) << "a new start keeps the identifier";
}

}  // namespace
}  // namespace murn
