/*
 * Downloads, checks and unpacks the VPN core against a local fixture server, and looks at the
 * installed file, the error texts and the progress shown to the page. The tests enter at three
 * depths: App::ensureCore, which first looks for a core already present; downloadCore, which takes
 * a list of addresses and wraps the cause in advice to the user; and downloadCoreFrom, which
 * handles one address and returns the bare cause. Tests on the fixture share a server and two
 * folders, recreated for each test.
 */
#include "core/installer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/app.h"
#include "os/files.h"
#include "os/paths.h"
#include "os/sha256.h"
#include "support/env_guard.h"
#include "support/fixture_server.h"
#include "support/temp_dir.h"
#include "support/zip_writer.h"

namespace murn {
namespace {

using test::FixtureReply;
using test::FixtureRequest;
using testing::makeZip;

// 200006 bytes with a distinct tail, so a copy that is cut short or has leftovers behind it
// compares unequal.
const std::string coreBody = std::string(200000, 'M') + "Z-core";

// The executable sits inside a versioned folder, so the unpacker has to find it by the last part
// of the entry name.
std::string releaseZip() {
  return makeZip({{"sing-box-1.12.25-windows-amd64/", "", false},
                  {"sing-box-1.12.25-windows-amd64/LICENSE", "GPL"},
                  {"sing-box-1.12.25-windows-amd64/sing-box.exe", coreBody}});
}

// The full text around a cause, as ensureCore and downloadCore report it. Errors from
// downloadCoreFrom are compared without it.
std::string finalMessage(const std::string& cause) {
  return "не удалось скачать ядро VPN: " + cause +
         ". Скачайте sing-box 1.12.25 для Windows (amd64) с github.com/SagerNet/sing-box/releases "
         "и положите sing-box.exe рядом с MURN.exe";
}

class Installer : public ::testing::Test {
 protected:
  // The variables are set before any App exists, so per-user folders looked up through them fall
  // inside the temp folder. Members are destroyed in reverse order, so env_ goes before the folder
  // it points to.
  void SetUp() override {
    env_.set("LOCALAPPDATA", tmp_.path());
    env_.set("XDG_CONFIG_HOME", tmp_.path());
    dataDir = joinPath(tmp_.path(), "data");
    programDir = joinPath(tmp_.path(), "program");
    ASSERT_TRUE(makeDirs(dataDir));
    ASSERT_TRUE(makeDirs(programDir));
  }

  // One address only, so the reported cause belongs to that address and no second source can hide
  // it.
  AppOptions options(const std::string& path, const std::string& sum) {
    AppOptions o;
    o.dataDir = dataDir;
    o.programDir = programDir;
    o.coreURLs = {srv.url(path)};
    o.coreSum = sum;
    return o;
  }

  test::FixtureServer srv;
  std::string dataDir, programDir;

 private:
  test::TempDir tmp_;
  test::EnvGuard env_;
};

TEST_F(Installer, DownloadsChecksAndUnpacks) {
  const std::string zip = releaseZip();
  App app(options("/core.zip", sha256Hex(zip)));
  std::string busyDuringRequest;
  // The handler runs while ensureCore waits for the reply, which lets the test see the busy state
  // that is cleared again by the time the call returns.
  srv.route("/core.zip", [&](const FixtureRequest&) {
    busyDuringRequest = app.progress.view().busy;
    return FixtureReply::text(zip).with("Content-Type", "application/zip");
  });
  Slot<Signal> listener;
  app.page.open(listener);
  // A stale, longer ".part" from an earlier failed attempt is truncated.
  ASSERT_TRUE(makeDirs(parentDir(coreExe(dataDir))));
  // 300000 bytes against the core's 200006: without truncation, 99994 question marks would trail
  // the new file.
  ASSERT_TRUE(writeFileAtomic(coreExe(dataDir) + ".part", std::string(300000, '?')));

  Status s = app.ensureCore();
  ASSERT_TRUE(s) << s.error().text;
  EXPECT_EQ(busyDuringRequest, "download");
  EXPECT_TRUE(listener.poll()) << "the page hears that the download began";
  Progress::View progress = app.progress.view();
  EXPECT_EQ(progress.busy, "");
  // Progress counts bytes of the archive as transferred, not of the unpacked core.
  EXPECT_EQ(progress.dlDone, static_cast<int64_t>(zip.size()));
  EXPECT_EQ(progress.dlTotal, static_cast<int64_t>(zip.size()));
  Result<std::string> installed = readFile(coreExe(dataDir));
  ASSERT_TRUE(installed);
  // Compared inside EXPECT_TRUE because EXPECT_EQ would print both 200 KB strings on a mismatch.
  EXPECT_TRUE(*installed == coreBody);
  EXPECT_FALSE(fileExists(coreExe(dataDir) + ".part"));
  EXPECT_EQ(findCore(dataDir, programDir), coreExe(dataDir));

  // Present now: no second download.
  int hits = srv.hits();
  EXPECT_TRUE(app.ensureCore());
  EXPECT_EQ(srv.hits(), hits);
  // The listener was declared after app and so is destroyed first; it leaves the page before that.
  app.page.close(listener);
}

TEST_F(Installer, Failures) {
  const std::string zip = releaseZip();
  // No folder and other letter case: the entry must still be recognised as the core.
  const std::string capitals = makeZip({{"SING-BOX.EXE", coreBody, false}});
  const std::string noCore = makeZip({{"sing-box-1.12.25/LICENSE", "GPL"}});
  const std::string html = "<html>rate limited</html>";
  srv.route("/core.zip", [&](const FixtureRequest&) { return FixtureReply::text(zip); });
  srv.route("/moved", [&](const FixtureRequest&) { return FixtureReply::redirect("/core.zip"); });
  srv.route("/capitals.zip", [&](const FixtureRequest&) { return FixtureReply::text(capitals); });
  srv.route("/nocore.zip", [&](const FixtureRequest&) { return FixtureReply::text(noCore); });
  srv.route("/page.html", [&](const FixtureRequest&) { return FixtureReply::text(html); });
  // The status must decide before the body does, so the cause is HTTP 503 and not the broken
  // transfer.
  srv.route("/busy", [&](const FixtureRequest&) {
    FixtureReply r = FixtureReply::text(html, 503);
    r.missing = 990;
    return r;
  });

  struct Case {
    const char* name;
    std::string path;
    std::string sum;
    std::string cause;  // "" = success
  } cases[] = {
      {"success after a redirect", "/moved", sha256Hex(zip), ""},
      {"entry in capitals", "/capitals.zip", sha256Hex(capitals), ""},
      {"not found", "/missing.zip", sha256Hex(zip), "HTTP 404"},
      {"error page that breaks off", "/busy", sha256Hex(zip), "HTTP 503"},
      {"digest mismatch", "/core.zip", std::string(64, '0'),
       "контрольная сумма ядра не совпала — файл повреждён или подменён"},
      {"digest in capitals is not ours", "/core.zip",
       [&] {
         std::string up = sha256Hex(zip);
         for (char& ch : up) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
         return up;
       }(),
       "контрольная сумма ядра не совпала — файл повреждён или подменён"},
      {"not a zip", "/page.html", sha256Hex(html), "архив повреждён: zip: not a valid zip file"},
      {"no core in the archive", "/nocore.zip", sha256Hex(noCore), "в архиве нет sing-box.exe"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    (void)removeTree(joinPath(dataDir, "core"));
    // The core folder is removed before this because a core left by an earlier success would make
    // ensureCore return without a request. A new App also starts with its own progress.
    App app(options(c.path, c.sum));
    Status s = app.ensureCore();
    if (c.cause.empty()) {
      ASSERT_TRUE(s) << s.error().text;
      Result<std::string> installed = readFile(coreExe(dataDir));
      ASSERT_TRUE(installed);
      EXPECT_TRUE(*installed == coreBody);
      continue;
    }
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().text, finalMessage(c.cause));
    // Even the folder must be absent, so it may be created only after the digest and the archive
    // have passed.
    EXPECT_FALSE(dirExists(joinPath(dataDir, "core"))) << "a failed check writes nothing";
    EXPECT_EQ(app.progress.view().busy, "");
    if (c.cause.starts_with("HTTP ")) {
      EXPECT_EQ(app.progress.view().dlDone, 0) << "an error page is no progress";
    }
  }
}

TEST_F(Installer, UnreachableServerGivesTheClientsError) {
  int port;
  {
    // Lives just long enough to yield a port number; once it is destroyed, a connection to that
    // port should find no listener.
    test::FixtureServer gone;
    port = gone.port();
  }
  Status s = downloadCore({"http://127.0.0.1:" + std::to_string(port) + "/core.zip"}, coreSum,
                          coreExe(dataDir), nullptr);
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().text.starts_with("не удалось скачать ядро VPN: ")) << s.error().text;
  // The cause comes from the client and its wording is not fixed here, so the test only requires
  // that it isn't empty.
  EXPECT_NE(s.error().text, finalMessage("")) << "the cause is named";
}

TEST_F(Installer, NoDeclaredLengthGivesTotalMinusOne) {
  // 327697 bytes, not a multiple of 64 KiB: with pieces of at most 64 KiB, at least six progress
  // calls are needed.
  constexpr uint64_t archiveSize = 5 * 64 * 1024 + 17;
  srv.route("/core.zip", [&](const FixtureRequest&) {
    FixtureReply r;
    r.streamBytes = archiveSize;
    r.chunked = true;
    return r;
  });
  // The digest matches the streamed filler, so the download passes that check and fails only when
  // opened as a zip.
  App app(options("/core.zip", sha256Hex(std::string(archiveSize, 'x'))));
  std::vector<std::pair<int64_t, int64_t>> seen;
  Status s = downloadCoreFrom(srv.url("/core.zip"), app.opts.coreSum, coreExe(dataDir),
                              [&](int64_t done, int64_t total) { seen.emplace_back(done, total); });
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().text, "архив повреждён: zip: not a valid zip file");
  ASSERT_FALSE(seen.empty());
  int64_t last = 0;
  for (auto [done, total] : seen) {
    EXPECT_EQ(total, -1);
    EXPECT_GT(done, last);
    EXPECT_LE(done - last, 64 * 1024) << "pieces of at most 64 KiB";
    last = done;
  }
  EXPECT_EQ(last, static_cast<int64_t>(archiveSize));

  (void)app.ensureCore();
  // The failed install leaves its last counts in the view, and -1 keeps an unknown total apart
  // from a real size.
  EXPECT_EQ(app.progress.view().dlTotal, -1);
  EXPECT_EQ(app.progress.view().dlDone, static_cast<int64_t>(archiveSize));
}

// The server streams the bodies; only the client's one copy is ever in memory.
TEST_F(Installer, CeilingIsExactly200MiB) {
  Sha256 h;
  const std::string piece(64 * 1024, 'x');
  // 3200 pieces of 64 KiB make 209715200 bytes. The digest fits the body only while the limit is a
  // multiple of the piece size.
  for (int64_t n = 0; n < maxCoreArchive; n += piece.size()) h.update(piece);
  const std::string sumAtLimit = digestHex(h.finish());

  struct Case {
    const char* name;
    uint64_t bytes;
    bool chunked;
    std::string error;
    int status = 200;
  } cases[] = {
      {"exactly 200 MiB passes the size check", uint64_t(maxCoreArchive), false,
       "архив повреждён: zip: not a valid zip file"},
      {"one byte more", uint64_t(maxCoreArchive) + 1, false, "слишком большой файл"},
      {"one byte more, no length", uint64_t(maxCoreArchive) + 1, true, "слишком большой файл"},
      {"an error page over 200 MiB is judged by its status", uint64_t(maxCoreArchive) + 1, false,
       "HTTP 404", 404},
  };
  for (const Case& c : cases) {
    // The handler holds c by reference, so it is registered anew on each pass and used only within
    // that pass.
    srv.route("/big.zip", [&](const FixtureRequest&) {
      FixtureReply r;
      r.status = c.status;
      r.streamBytes = c.bytes;
      r.chunked = c.chunked;
      return r;
    });
    int64_t lastDone = 0;
    // The digest fits only the first case, whose zip error proves that both size and digest were
    // accepted. The others must fail before the digest matters.
    Status s = downloadCoreFrom(srv.url("/big.zip"), sumAtLimit, coreExe(dataDir),
                                [&](int64_t done, int64_t) { lastDone = done; });
    ASSERT_FALSE(s) << c.name;
    EXPECT_EQ(s.error().text, c.error) << c.name;
    // Without a declared length the excess shows only by counting, so the piece that crosses the
    // limit may still be reported: at most 209780736 bytes.
    EXPECT_LE(lastDone, maxCoreArchive + 64 * 1024) << c.name;
    if (c.status != 200) {
      EXPECT_EQ(lastDone, 0) << c.name;
    }
  }
}

TEST_F(Installer, FindCorePrefersTheProgramFolder) {
  const std::string beside = joinPath(programDir, coreFileName());
  const std::string installed = coreExe(dataDir);
  EXPECT_EQ(findCore(dataDir, programDir), "");
  ASSERT_TRUE(makeDirs(beside));  // a folder of that name does not count
  EXPECT_EQ(findCore(dataDir, programDir), "");
  ASSERT_TRUE(makeDirs(parentDir(installed)));
  ASSERT_TRUE(writeFileAtomic(installed, "data copy"));
  EXPECT_EQ(findCore(dataDir, programDir), installed);
  ASSERT_TRUE(removeTree(beside));
  ASSERT_TRUE(writeFileAtomic(beside, "placed by hand"));
  EXPECT_EQ(findCore(dataDir, programDir), beside);
  // An empty program folder drops that place from the search and leaves the data copy.
  EXPECT_EQ(findCore(dataDir, ""), installed);

  // With a core beside the program, no download happens.
  App app(options("/core.zip", coreSum));
  // No route is registered in this test, so an attempted download would fail as well as raise the
  // hit count.
  EXPECT_TRUE(app.ensureCore());
  EXPECT_EQ(srv.hits(), 0);
}

// The version is a folder of its own: for "D" the path is D, core, 1.12.25, then the file name,
// which depends on the platform.
TEST(CorePaths, InstallPlace) {
  EXPECT_EQ(coreExe("D"), joinPath(joinPath(joinPath("D", "core"), "1.12.25"), coreFileName()));
  EXPECT_TRUE(coreFileName() == "sing-box.exe" || coreFileName() == "sing-box");
}

}  // namespace
}  // namespace murn
