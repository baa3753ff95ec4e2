#include "desktop/app_window.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "os/files.h"
#include "os/paths.h"
#include "support/child_fixture.h"
#include "support/env_guard.h"
#include "support/other_platform.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace murn {
namespace {

namespace fs = std::filesystem;

// Points every place a browser is looked for (PATH on Linux; ProgramFiles(x86), ProgramFiles and
// LOCALAPPDATA on Windows) into the test's folder, and the data directory too.
struct BrowserPlaces {
  explicit BrowserPlaces(const test::TempDir& tmp) {
    const std::string a = tmp.file("a"), b = tmp.file("b");
    env.set("PATH", a + ":" + b);
    env.set("ProgramFiles(x86)", a);
    env.set("ProgramFiles", b);
    // A user folder with a space and Cyrillic letters, as on many Windows machines.
    env.set("LOCALAPPDATA", tmp.file("Иван Петров"));
    env.set("MURN_CHILD_ARGS_FILE", tmp.file("args.txt"));
  }
  test::EnvGuard env;
};

// An empty from writes a tiny executable script, enough for a search; otherwise a real program is
// copied so that it can be started. A failed ASSERT here leaves this helper only, and the calling
// test goes on.
void placeFile(const std::string& path, const std::string& from = "") {
  ASSERT_TRUE(makeDirs(parentDir(path)));
  if (from.empty()) {
    ASSERT_TRUE(writeFileAtomic(path, "#!/bin/sh\n", 0755));
  } else {
    fs::copy_file(fs::u8path(from), fs::u8path(path), fs::copy_options::overwrite_existing);
  }
}

// The whole line the stand-in wrote: the shell creates the file before it writes to it, so a file
// that exists may still be empty.
std::string waitForFile(const std::string& path) {
  std::string text;
  test::waitUntil([&] {
    text = readFile(path).value_or("");
    return text.ends_with('\n');
  });
  return text;
}

TEST(AppWindow, FolderCandidateIsSkipped) {
  test::TempDir tmp;
  BrowserPlaces places(tmp);
  std::vector<std::string> c = browserCandidates();
  ASSERT_GE(c.size(), 3u);
  EXPECT_EQ(findBrowser(), "") << "nothing installed";
  ASSERT_TRUE(makeDirs(c[0]));
  EXPECT_EQ(findBrowser(), "") << "only a folder of that name";
  // The later candidate is placed first, so that adding c[1] afterwards proves order decides, not
  // which file came first.
  placeFile(c[2]);
  EXPECT_EQ(findBrowser(), c[2]);
  placeFile(c[1]);
  EXPECT_EQ(findBrowser(), c[1]) << "an earlier candidate wins";
}

TEST(AppWindow, StartsTheBrowserWithTheSevenArguments) {
  test::TempDir tmp;
  BrowserPlaces places(tmp);
  const std::string browser = browserCandidates().at(0);
  placeFile(browser, test::childFixture());
  const std::string url = "http://127.0.0.1:17862/";
  openAppWindow(url);
  std::string want;
  for (const std::string& a : appWindowArgs(url, joinPath(dataDir(), "ui"))) want += a + "\n";
  EXPECT_EQ(waitForFile(tmp.file("args.txt")), want);
  // The expected text is itself built from dataDir(), so the comparison above would pass for any
  // profile path; this line pins the folder.
  EXPECT_NE(want.find("Иван Петров"), std::string::npos) << "profile inside the data directory";
}

TEST(AppWindow, FallsBackToTheDefaultBrowser) {
#ifdef _WIN32
  SKIP_ON_THIS_PLATFORM("the default browser under Wine is not observable from a test");
#else
  test::TempDir tmp;
  BrowserPlaces places(tmp);
  // A stand-in for xdg-open that writes down the link it was given.
  const std::string opener = tmp.file("b") + "/xdg-open";
  ASSERT_TRUE(makeDirs(tmp.file("b")));
  ASSERT_TRUE(
      writeFileAtomic(opener, "#!/bin/sh\necho \"$1\" > \"$MURN_CHILD_ARGS_FILE\"\n", 0755));
  struct Case {
    const char* name;
    bool brokenBrowser;
  } cases[] = {{"no browser", false}, {"browser that cannot start", true}};
  for (const Case& c : cases) {
    // Without this, the second case would read the first one's link and pass at once.
    ASSERT_TRUE(removeFile(tmp.file("args.txt")));
    if (c.brokenBrowser) {
      ASSERT_TRUE(makeDirs(tmp.file("a")));
      // Mode 0644 leaves the file present but not executable. It is not removed afterwards, so the
      // case without a browser has to run first.
      ASSERT_TRUE(writeFileAtomic(browserCandidates().at(0), "not a program", 0644));
    }
    openAppWindow("http://127.0.0.1:17862/");
    EXPECT_EQ(waitForFile(tmp.file("args.txt")), "http://127.0.0.1:17862/\n") << c.name;
  }
#endif
}

}  // namespace
}  // namespace murn
