// The helper's line protocol over real loopback TCP: the program's side (startViaHelper) against
// the helper's side (runHelper) running the stand-in core, and each side against a scripted peer.
#include "core/elevated_helper.h"

#include <gtest/gtest.h>

#include <future>
#ifndef _WIN32
#include <sys/stat.h>
#endif
#include <thread>

#include "core/direct_launch.h"
#include "core/helper.h"
#include "core/line_link.h"
#include "os/files.h"
#include "os/paths.h"
#include "os/process.h"
#include "support/env_guard.h"
#include "support/fake_core.h"
#include "support/other_user.h"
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
  Result<StopFn> stop = HelperSession().start(rig.inProcess(), test::fakeCore(), rig.config,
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
  Result<StopFn> stop = HelperSession().start(rig.inProcess(), test::fakeCore(), badConfig,
                                              rig.launch.onLine(), rig.launch.exits);
  ASSERT_TRUE(stop);
  EXPECT_EQ(rig.launch.exitText(), "exit status 1");
  bool fatal = false;
  for (const std::string& l : rig.launch.linesAtExit) fatal |= l.starts_with("FATAL[");
  EXPECT_TRUE(fatal);
  // The helper waits for the program's word: a restart, or the stop that ends it.
  EXPECT_EQ(rig.helperExit.wait_for(300ms), std::future_status::timeout);
  (*stop)();
  EXPECT_EQ(rig.helperExit.get(), 0);
}

// A core that ended by itself is started again by the helper that ran it, with no second
// elevation; once the launch is stopped no restart is possible.
TEST(ElevatedHelper, RestartRunsTheCoreAgainThroughTheSameHelper) {
  test::EnvGuard env;
  env.set("FAKE_CORE_CRASH_AFTER_MS", "200");
  HelperRig rig;
  int elevations = 0;
  HelperOptions opts = rig.inProcess();
  opts.elevate = [&elevations, inner = opts.elevate](const std::string& program,
                                                     const std::vector<std::string>& args) {
    ++elevations;
    return inner(program, args);
  };
  HelperSession session;
  Result<StopFn> first =
      session.start(opts, test::fakeCore(), rig.config, rig.launch.onLine(), rig.launch.exits);
  ASSERT_TRUE(first) << first.error().text;
  EXPECT_EQ(rig.launch.exitText(), "exit status 1");

  test::LaunchLog again;
  Result<StopFn> second = session.restart(again.onLine(), again.exits);
  ASSERT_TRUE(second) << second.error().text;
  EXPECT_TRUE(again.waitFor("sing-box started"));
  EXPECT_EQ(again.exitText(), "exit status 1");
  EXPECT_EQ(elevations, 1);

  (*second)();
  EXPECT_EQ(rig.helperExit.get(), 0);
  test::LaunchLog third;
  Result<StopFn> gone = session.restart(third.onLine(), third.exits);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().text, "связь с помощником потеряна");
}

TEST(ElevatedHelper, MissingCoreOnTheHelpersSide) {
  HelperRig rig;
  Result<StopFn> stop = HelperSession().start(rig.inProcess(), rig.dir.file("no-core.exe"),
                                              rig.config, rig.launch.onLine(), rig.launch.exits);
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
  const std::string tokenFile = rig.dir.file("helper.token");
  ASSERT_TRUE(writeFileAtomic(tokenFile, "tok"));
  Result<ChildProcess> helper =
      ChildProcess::start(program, {"--helper", listener->address(), tokenFile, rig.config, core});
  ASSERT_TRUE(helper) << helper.error().text;
  auto link = listener->acceptOne(20s, "tok", 10s);
  ASSERT_TRUE(link);
  EXPECT_FALSE(fileExists(tokenFile)) << "the helper removes the token file once read";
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
  test::TempDir dir;
  std::string address;
  std::string tokenFile;
  HelperOptions opts{
      .elevate = [&](const std::string&, const std::vector<std::string>& args) -> Status {
        address = args[1];
        tokenFile = args[2];
        return fail("declined", 5);
      }};
  Result<StopFn> stop =
      HelperSession().start(opts, "core", dir.file("config.json"), launch.onLine(), launch.exits);
  ASSERT_FALSE(stop);
  EXPECT_EQ(stop.error().text,
            "для режима «Весь трафик» нужны права администратора — подтвердите запрос Windows или "
            "выберите режим «Только браузеры»");
  EXPECT_FALSE(LineLink::connect(address, 2s));
  EXPECT_FALSE(fileExists(tokenFile));
}

TEST(ElevatedHelper, NoConnectionInTime) {
  test::LaunchLog launch;
  test::TempDir dir;
  HelperOptions opts{
      .elevate = [](const std::string&, const std::vector<std::string>&) -> Status { return {}; },
      .acceptLimit = 300ms};
  Result<StopFn> stop =
      HelperSession().start(opts, "core", dir.file("config.json"), launch.onLine(), launch.exits);
  ASSERT_FALSE(stop);
  EXPECT_EQ(stop.error().text, "помощник VPN не ответил");
}

// The token is never on a command line, which every user of the machine can read: the helper is
// named a file that only the user (and the administrator) can read, and the file is gone once the
// helper has read it.
TEST(ElevatedHelper, TheTokenTravelsInAFileOfTheUserNotOnTheCommandLine) {
  HelperRig rig;
  std::vector<std::string> args;
  std::string token;
  HelperOptions opts = rig.inProcess();
  auto runIt = opts.elevate;
  opts.elevate = [&](const std::string& program, const std::vector<std::string>& a) -> Status {
    args = a;
    token = readFile(a[2]).value_or("");
#ifndef _WIN32
    struct stat st {};
    EXPECT_EQ(::stat(a[2].c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
#endif
    return runIt(program, a);
  };
  Result<StopFn> stop = HelperSession().start(opts, test::fakeCore(), rig.config,
                                              rig.launch.onLine(), rig.launch.exits);
  ASSERT_TRUE(stop) << stop.error().text;
  EXPECT_EQ(token.size(), 32u);
  for (const std::string& a : args) EXPECT_EQ(a.find(token), std::string::npos) << a;
  EXPECT_EQ(args[2], joinPath(parentDir(rig.config), helperTokenName));
  EXPECT_FALSE(fileExists(args[2]));
  EXPECT_TRUE(rig.launch.waitFor("sing-box started"));
  (*stop)();
  EXPECT_EQ(rig.helperExit.get(), 0);
}

// Peers of the user's own account that come before the helper, write and go: none takes the
// helper's place, and nothing they wrote reaches the log. The real helper still gets the link.
TEST(ElevatedHelper, PeersThatComeBeforeTheHelperDoNotTakeItsPlace) {
  struct Row {
    const char* name;
    std::vector<std::string> lines;  // written, then the peer closes
  };
  const Row rows[] = {
      {"a wrong token and lines of the protocol",
       {"0123456789abcdef0123456789abcdef", "LOG planted", "EXIT planted"}},
      {"lines of the protocol without a token", {"LOG planted", "EXIT planted"}},
      {"nothing at all", {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    HelperRig rig;
    HelperOptions opts = rig.inProcess();
    auto runIt = opts.elevate;
    opts.elevate = [&](const std::string& program, const std::vector<std::string>& args) -> Status {
      auto peer = LineLink::connect(args[1], 2s);
      EXPECT_TRUE(peer);
      if (peer) {
        for (const std::string& line : row.lines) (*peer)->writeLine(line, 2s);
        (*peer)->close();
      }
      return runIt(program, args);
    };
    Result<StopFn> stop = HelperSession().start(opts, test::fakeCore(), rig.config,
                                                rig.launch.onLine(), rig.launch.exits);
    ASSERT_TRUE(stop) << stop.error().text;
    EXPECT_TRUE(rig.launch.waitFor("sing-box started"));
    (*stop)();
    EXPECT_EQ(rig.launch.exitText(), "exit status 1");
    for (const std::string& l : rig.launch.linesAtExit)
      EXPECT_EQ(l.find("planted"), std::string::npos) << l;
    EXPECT_EQ(rig.helperExit.get(), 0);
  }
}

// Only peers that fail the token come until the deadline: the launch fails as unproven, not as
// unanswered.
TEST(ElevatedHelper, OnlyWrongTokensUntilTheDeadline) {
  test::LaunchLog launch;
  test::TempDir dir;
  std::shared_ptr<LineLink> foreign;
  HelperOptions opts{
      .elevate = [&](const std::string&, const std::vector<std::string>& args) -> Status {
        auto link = LineLink::connect(args[1], 2s);
        EXPECT_TRUE(link);
        foreign = *link;
        foreign->writeLine("0123456789abcdef0123456789abcdef", 2s);
        return {};
      },
      .acceptLimit = 1s,
      .tokenLimit = 1s};
  Result<StopFn> stop =
      HelperSession().start(opts, "core", dir.file("config.json"), launch.onLine(), launch.exits);
  ASSERT_FALSE(stop);
  EXPECT_EQ(stop.error().text, "помощник VPN не прошёл проверку");
}

#ifdef __linux__
// Another account's program connects, writes lines and closes at once, before the helper: its
// socket, closed, reads as owned by uid 0, which passes the owner check for the administrator.
// It does not take the helper's place, and its lines reach nothing.
TEST(ElevatedHelper, AnotherAccountsClosedConnectionDoesNotTakeTheHelpersPlace) {
  HelperRig rig;
  HelperOptions opts = rig.inProcess();
  auto runIt = opts.elevate;
  std::string written;
  opts.elevate = [&](const std::string& program, const std::vector<std::string>& args) -> Status {
    const std::string port = args[1].substr(args[1].rfind(':') + 1);
    written = test::asOtherUser(
        {"/usr/bin/python3", "-c",
         "import socket, sys\n"
         "s = socket.create_connection(('127.0.0.1', int(sys.argv[1])))\n"
         "s.sendall(b'0123456789abcdef0123456789abcdef\\nLOG planted\\nEXIT planted\\n')\n"
         "s.close()\n"
         "print('written')\n",
         port});
    return runIt(program, args);
  };
  Result<StopFn> stop = HelperSession().start(opts, test::fakeCore(), rig.config,
                                              rig.launch.onLine(), rig.launch.exits);
  EXPECT_NE(written.find("written"), std::string::npos) << written;
  ASSERT_TRUE(stop) << stop.error().text;
  EXPECT_TRUE(rig.launch.waitFor("sing-box started"));
  (*stop)();
  EXPECT_EQ(rig.launch.exitText(), "exit status 1");
  for (const std::string& l : rig.launch.linesAtExit)
    EXPECT_EQ(l.find("planted"), std::string::npos) << l;
  EXPECT_EQ(rig.helperExit.get(), 0);
}
#endif

TEST(ElevatedHelper, MalformedLinesAreIgnoredAndTheLinkLossIsTheExit) {
  test::LaunchLog launch;
  std::shared_ptr<LineLink> peer;
  HelperOptions opts{
      .elevate = [&](const std::string&, const std::vector<std::string>& args) -> Status {
        auto link = LineLink::connect(args[1], 2s);
        EXPECT_TRUE(link);
        peer = *link;
        peer->writeLine("  " + readFile(args[2]).value_or("") + " \r", 2s);
        return {};
      }};
  test::TempDir dir;
  Result<StopFn> stop =
      HelperSession().start(opts, "core", dir.file("config.json"), launch.onLine(), launch.exits);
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
          peer->writeLine(readFile(args[2]).value_or(""), 2s);
          return {};
        }};
    test::TempDir dir;
    Result<StopFn> stop =
        HelperSession().start(opts, "core", dir.file("config.json"), launch.onLine(), launch.exits);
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
  const std::string tokenFile = rig.dir.file("helper.token");
  ASSERT_TRUE(writeFileAtomic(tokenFile, "tok"));
  auto helper = std::async(std::launch::async, [&, address = program->address()] {
    return runHelper(address, tokenFile, rig.config, test::fakeCore(), launchCore);
  });
  auto link = program->acceptOne(5s, "tok", 5s);
  ASSERT_TRUE(link);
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
