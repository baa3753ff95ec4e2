#include "core/direct_launch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "os/files.h"
#include "os/paths.h"
#include "support/env_guard.h"
#include "support/fake_core.h"
#include "support/temp_dir.h"

namespace murn {
namespace {

using namespace std::chrono_literals;

class DirectLaunch : public ::testing::Test {
 protected:
  // Writes a configuration into `folder` (created) under the temporary folder.
  std::string config(const std::string& folder, const std::string& text) {
    std::string dir = joinPath(tmp_.path(), folder);
    EXPECT_TRUE(makeDirs(dir));
    std::string path = joinPath(dir, "config.json");
    EXPECT_TRUE(writeFileAtomic(path, text));
    return path;
  }

  test::TempDir tmp_;
  test::EnvGuard env_;
};

TEST_F(DirectLaunch, LinesArriveBeforeTheExitText) {
  env_.set("FAKE_CORE_LINE", "INFO[0000] first words");
  std::string path = config("run", R"({"log": {"lvl": "info"}})");
  test::LaunchLog log;
  Result<StopFn> stop = startDirect(test::fakeCore(), path, log.onLine(), log.exits);
  ASSERT_TRUE(stop) << stop.error().text;
  EXPECT_EQ(log.exitText(), "exit status 1");
  ASSERT_EQ(log.linesAtExit.size(), 2u);
  EXPECT_EQ(log.linesAtExit[0], "INFO[0000] first words");
  EXPECT_EQ(log.linesAtExit[1],
            "FATAL[0000] decode config at " + path + R"(: log.lvl: json: unknown field "lvl")");
}

TEST_F(DirectLaunch, ExitCodes) {
  struct Case {
    const char* code;
    const char* text;
  } cases[] = {
      {"0", "код 0"},
      {"1", "exit status 1"},
      {"3", "exit status 3"},
#ifdef _WIN32
      // An access violation: Windows codes are unsigned.
      {"3221225477", "exit status 3221225477"},
#endif
  };
  std::string path = config("run", "{}");
  for (const Case& c : cases) {
    env_.set("FAKE_CORE_EXIT", c.code);
    test::LaunchLog log;
    Result<StopFn> stop = startDirect(test::fakeCore(), path, log.onLine(), log.exits);
    ASSERT_TRUE(stop) << stop.error().text;
    EXPECT_EQ(log.exitText(), c.text) << c.code;
    (*stop)();  // after the end: no effect
    EXPECT_FALSE(log.exits->takeFor(100ms)) << "one exit text per launch";
  }
}

TEST(ExitText, CodesAreUnsigned) {
  struct Case {
    uint32_t code;
    const char* text;
  } cases[] = {{0, "код 0"},
               {1, "exit status 1"},
               {255, "exit status 255"},
               {0x7FFFFFFF, "exit status 2147483647"},
               {0x80000000, "exit status 2147483648"},
               {0xC0000005, "exit status 3221225477"},
               {0xC000013A, "exit status 3221225786"},
               {0xFFFFFFFF, "exit status 4294967295"}};
  for (const Case& c : cases) EXPECT_EQ(exitText(c.code), c.text) << c.code;
  // A Windows code as the process layer hands it over.
  EXPECT_EQ(exitText(static_cast<uint32_t>(static_cast<int>(0xC0000005u))),
            "exit status 3221225477");
}

// A launch that comes up runs until it is stopped, wherever its configuration lies and however
// the core writes: a stop from two threads at once ends it once, with "exit status 1"; a later stop
// does nothing; its lines arrive without colour codes.
TEST_F(DirectLaunch, ALaunchThatComesUpEndsOnceWhenStopped) {
  struct Row {
    const char* name;
    const char* folder;  // of the configuration
    bool colour;         // the core writes its lines in colour
  } rows[] = {
      {"a plain folder", "run", false},
      {"a folder with spaces and Cyrillic letters", "папка с пробелами", false},
      {"lines written in colour", "run", true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    test::EnvGuard env;
    if (r.colour) env.set("FAKE_CORE_COLOR", "1");
    std::string path = config(r.folder, test::mixedConfig(test::freePort()));
    test::LaunchLog log;
    Result<StopFn> stop = startDirect(test::fakeCore(), path, log.onLine(), log.exits);
    ASSERT_TRUE(stop) << stop.error().text;
    ASSERT_TRUE(log.waitFor("sing-box started")) << ::testing::PrintToString(log.lines());
    std::thread other([&] { (*stop)(); });
    (*stop)();
    other.join();
    EXPECT_EQ(log.exitText(), "exit status 1");
    (*stop)();
    EXPECT_FALSE(log.exits->takeFor(100ms)) << "one exit text per launch";
    for (const std::string& l : log.linesAtExit) {
      EXPECT_EQ(l.find('\x1b'), std::string::npos) << l;
      EXPECT_TRUE(l.starts_with("INFO[0000] ")) << l;
    }
  }
}

// The helper's launch asks the core to end, so that a core with a TUN interface takes its routing
// rules back; the stand-in ends with 0 on that request as the real core does. Windows has no such
// request for a hidden program: there it is the forced end.
TEST_F(DirectLaunch, GentleStopLetsTheCoreEndByItself) {
  std::string path = config("run", test::mixedConfig(test::freePort()));
  test::LaunchLog log;
  Result<StopFn> stop = launchCoreGently(test::fakeCore(), path, log.onLine(), log.exits);
  ASSERT_TRUE(stop) << stop.error().text;
  ASSERT_TRUE(log.waitFor("sing-box started"));
  (*stop)();
#ifdef _WIN32
  EXPECT_EQ(log.exitText(), "exit status 1");
#else
  EXPECT_EQ(log.exitText(), "код 0");
#endif
  (*stop)();
  EXPECT_FALSE(log.exits->takeFor(100ms));
}

TEST_F(DirectLaunch, MissingProgram) {
  test::LaunchLog log;
  Result<StopFn> stop = startDirect(joinPath(tmp_.path(), "no-such-core.exe"), config("run", "{}"),
                                    log.onLine(), log.exits);
  ASSERT_FALSE(stop);
  EXPECT_TRUE(stop.error().text.starts_with("не удалось запустить ядро: ")) << stop.error().text;
  EXPECT_GT(stop.error().text.size(), std::string("не удалось запустить ядро: ").size());
}

// An over-long line ends the delivery, but the core never blocks on its output and its end is
// still reported.
TEST_F(DirectLaunch, OverlongLineThenExit) {
  env_.set("FAKE_CORE_LONG_LINE", std::to_string(2 << 20));
  env_.set("FAKE_CORE_CRASH_AFTER_MS", "0");
  std::string path = config("run", test::mixedConfig(test::freePort()));
  test::LaunchLog log;
  Result<StopFn> stop = startDirect(test::fakeCore(), path, log.onLine(), log.exits);
  ASSERT_TRUE(stop) << stop.error().text;
  EXPECT_EQ(log.exitText(), "exit status 1");
  ASSERT_EQ(log.linesAtExit.size(), 1u);
  EXPECT_NE(log.linesAtExit[0].find("tcp server started"), std::string::npos);
}

}  // namespace
}  // namespace murn
