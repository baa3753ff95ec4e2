// The helper's line protocol over real loopback TCP: the program's side (startViaHelper) against
// the helper's side (runHelper) running the stand-in core, and each side against a scripted peer.
#include "core/elevated_helper.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "core/direct_launch.h"
#include "core/helper.h"
#include "core/line_link.h"
#include "os/files.h"
#include "os/process.h"
#include "support/fake_core.h"
#include "support/temp_dir.h"

namespace murn {
namespace {

using namespace std::chrono_literals;

struct HelperRig {
  test::TempDir dir;
  std::string config = dir.file("config dir with spaces.json");
  test::LaunchLog launch;
  std::future<int> helperExit;

  HelperRig() { EXPECT_TRUE(writeFileAtomic(config, test::mixedConfig(test::freePort()))); }

  // "Elevation" that runs the helper role on a thread of this process, with the arguments the
  // program passes on its command line.
  HelperOptions inProcess() {
    return {.elevate = [this](const std::string&, const std::vector<std::string>& args) -> Status {
              EXPECT_EQ(args.size(), 5u);
              EXPECT_EQ(args[0], "--helper");
              helperExit = std::async(std::launch::async, [args] {
                return runHelper(args[1], args[2], args[3], args[4], launchCore);
              });
              return {};
            },
            .selfPath = "murn",
            .acceptLimit = 10s,
            .tokenLimit = 10s};
  }
};

TEST(ElevatedHelper, RunsTheCoreStreamsItsLinesAndStopsOnStop) {
  HelperRig rig;
  Result<StopFn> stop = startViaHelper(rig.inProcess(), test::fakeCore(), rig.config,
                                       rig.launch.onLine(), rig.launch.exits);
  ASSERT_TRUE(stop) << stop.error().text;
  EXPECT_TRUE(rig.launch.waitFor("sing-box started"));
  (*stop)();
  (*stop)();  // acts once
  EXPECT_EQ(rig.launch.exitText(), "exit status 1");
  EXPECT_EQ(rig.helperExit.get(), 0);
}

TEST(ElevatedHelper, CoreEndingByItselfReportsItsExitText) {
  HelperRig rig;
  std::string badConfig = rig.dir.file("bad.json");
  ASSERT_TRUE(writeFileAtomic(badConfig, R"({"log":{"levle":"info"}})"));
  Result<StopFn> stop = startViaHelper(rig.inProcess(), test::fakeCore(), badConfig,
                                       rig.launch.onLine(), rig.launch.exits);
  ASSERT_TRUE(stop);
  EXPECT_EQ(rig.launch.exitText(), "exit status 1");
  bool fatal = false;
  for (const std::string& l : rig.launch.linesAtExit) fatal |= l.starts_with("FATAL[");
  EXPECT_TRUE(fatal);
  EXPECT_EQ(rig.helperExit.get(), 0);
  (*stop)();
}

TEST(ElevatedHelper, MissingCoreOnTheHelpersSide) {
  HelperRig rig;
  Result<StopFn> stop = startViaHelper(rig.inProcess(), rig.dir.file("no-core.exe"), rig.config,
                                       rig.launch.onLine(), rig.launch.exits);
  ASSERT_TRUE(stop);
  EXPECT_EQ(rig.launch.exitText(), "ядро не найдено");
  EXPECT_EQ(rig.helperExit.get(), helperNoCore);
  (*stop)();
}

// The built program in its helper role, started as the elevation would start it, with a core file
// that exists but cannot be run: its exit text is the operating system's bare reason, so the
// program's side puts it into its own sentence only once.
TEST(ElevatedHelper, TheProgramsHelperRoleReportsACoreThatCannotStartWithTheBareReason) {
  std::string program = std::string(MURN_BUILD_DIR) + "/murn";
  if (!fileExists(program)) program += ".exe";
  ASSERT_TRUE(fileExists(program)) << "the program is not built: " << program;
  HelperRig rig;
  std::string core = rig.dir.file("not-a-program.exe");
  ASSERT_TRUE(writeFileAtomic(core, "plain text, not a program\n"));
  Result<ChildProcess> direct = ChildProcess::start(core, {});
  ASSERT_FALSE(direct);
  const std::string reason = direct.error().text;
  ASSERT_FALSE(reason.empty());

  Result<LineListener> listener = LineListener::open();
  ASSERT_TRUE(listener);
  Result<ChildProcess> helper =
      ChildProcess::start(program, {"--helper", listener->address(), "tok", rig.config, core});
  ASSERT_TRUE(helper) << helper.error().text;
  auto link = listener->acceptOne(20s);
  ASSERT_TRUE(link);
  EXPECT_EQ((*link)->readFirstLine(10s), "tok");
  test::LaunchLog seen;
  (*link)->readLines(
      [onLine = seen.onLine()](std::string line) {
        onLine(line);
        return true;
      },
      [exits = seen.exits] { exits->offer("closed"); });
  EXPECT_EQ(seen.exitText(), "closed");
  EXPECT_EQ(seen.linesAtExit, std::vector<std::string>{"EXIT " + reason});
  char buf[256];
  while (helper->read(buf, sizeof buf) > 0) {
  }
  EXPECT_EQ(helper->wait().value_or(-1), helperStartFailed);
  (*link)->close();
}

TEST(ElevatedHelper, DeclinedElevationClosesTheListener) {
  test::LaunchLog launch;
  std::string address;
  HelperOptions opts{
      .elevate = [&](const std::string&, const std::vector<std::string>& args) -> Status {
        address = args[1];
        return fail("declined", 5);
      }};
  Result<StopFn> stop = startViaHelper(opts, "core", "config", launch.onLine(), launch.exits);
  ASSERT_FALSE(stop);
  EXPECT_EQ(stop.error().text,
            "для режима «Весь трафик» нужны права администратора — подтвердите запрос Windows или "
            "выберите режим «Только браузеры»");
  EXPECT_FALSE(LineLink::connect(address, 2s));
}

TEST(ElevatedHelper, NoConnectionInTime) {
  test::LaunchLog launch;
  HelperOptions opts{
      .elevate = [](const std::string&, const std::vector<std::string>&) -> Status { return {}; },
      .acceptLimit = 300ms};
  Result<StopFn> stop = startViaHelper(opts, "core", "config", launch.onLine(), launch.exits);
  ASSERT_FALSE(stop);
  EXPECT_EQ(stop.error().text, "помощник VPN не ответил");
}

TEST(ElevatedHelper, AForeignPeerWithAWrongTokenIsRefusedAndTheRealHelperCannotGetIn) {
  HelperRig rig;
  std::vector<std::string> helperArgs;
  std::shared_ptr<LineLink> foreign;
  HelperOptions opts{
      .elevate = [&](const std::string&, const std::vector<std::string>& args) -> Status {
        helperArgs = args;
        auto link = LineLink::connect(args[1], 2s);
        EXPECT_TRUE(link);
        foreign = *link;
        foreign->writeLine("0123456789abcdef0123456789abcdef", 2s);
        return {};
      },
      .acceptLimit = 5s,
      .tokenLimit = 5s};
  Result<StopFn> stop =
      startViaHelper(opts, test::fakeCore(), rig.config, rig.launch.onLine(), rig.launch.exits);
  ASSERT_FALSE(stop);
  EXPECT_EQ(stop.error().text, "помощник VPN не прошёл проверку");
  EXPECT_EQ(runHelper(helperArgs[1], helperArgs[2], helperArgs[3], helperArgs[4], launchCore),
            helperNoConnection);
}

TEST(ElevatedHelper, MalformedLinesAreIgnoredAndTheLinkLossIsTheExit) {
  test::LaunchLog launch;
  std::shared_ptr<LineLink> peer;
  HelperOptions opts{
      .elevate = [&](const std::string&, const std::vector<std::string>& args) -> Status {
        auto link = LineLink::connect(args[1], 2s);
        EXPECT_TRUE(link);
        peer = *link;
        peer->writeLine("  " + args[2] + " \r", 2s);
        return {};
      }};
  Result<StopFn> stop = startViaHelper(opts, "core", "config", launch.onLine(), launch.exits);
  ASSERT_TRUE(stop) << stop.error().text;
  for (const char* line : {"LOG", "EXIT", "LOGx", "LOG first\r", "HELLO", "LOG second"})
    peer->writeLine(line, 2s);
  ASSERT_TRUE(launch.waitFor("second", 5s));
  peer->close();
  EXPECT_EQ(launch.exitText(), "связь с помощником потеряна");
  EXPECT_EQ(launch.linesAtExit, (std::vector<std::string>{"first", "second"}));
  (*stop)();
}

// The supervisor stops a launch and drops its stop function at once: the link's last reference
// goes while the read that the close aborted is still queued. Its exit text must arrive all the
// same, every time, or the launch's watcher would wait for ever.
TEST(ElevatedHelper, EachLaunchGetsItsExitTextWhenTheLastReferenceGoesRightAfterStop) {
  for (int round = 0; round < 12; ++round) {
    test::LaunchLog launch;
    std::shared_ptr<LineLink> peer;
    HelperOptions opts{
        .elevate = [&](const std::string&, const std::vector<std::string>& args) -> Status {
          auto link = LineLink::connect(args[1], 2s);
          EXPECT_TRUE(link);
          peer = *link;
          peer->writeLine(args[2], 2s);
          return {};
        }};
    Result<StopFn> stop = startViaHelper(opts, "core", "config", launch.onLine(), launch.exits);
    ASSERT_TRUE(stop) << stop.error().text;
    {
      StopFn last = std::move(*stop);
      stop = fail("taken");
      last();
    }  // the link's last reference goes here
    EXPECT_EQ(launch.exitText(5s), "связь с помощником потеряна") << "round " << round;
    EXPECT_FALSE(launch.exits->poll()) << "one exit text only, round " << round;
  }
}

TEST(ElevatedHelper, TheHelperKillsTheCoreWhenTheProgramGoesWithoutStop) {
  HelperRig rig;
  Result<LineListener> program = LineListener::open();
  ASSERT_TRUE(program);
  auto helper = std::async(std::launch::async, [&, address = program->address()] {
    return runHelper(address, "tok", rig.config, test::fakeCore(), launchCore);
  });
  auto link = program->acceptOne(5s);
  ASSERT_TRUE(link);
  EXPECT_EQ((*link)->readFirstLine(5s), "tok");
  test::LaunchLog seen;
  (*link)->readLines(
      [onLine = seen.onLine()](std::string line) {
        onLine(line);
        return true;
      },
      [] {});
  ASSERT_TRUE(seen.waitFor("sing-box started"));
  (*link)->close();
  // Killing the core ends the helper; its final "EXIT" write fails quietly.
  ASSERT_EQ(helper.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(helper.get(), 0);
}

}  // namespace
}  // namespace murn
