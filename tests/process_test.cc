/*
 * Starts real child processes through ChildProcess and startDetached and checks what comes back
 * from them. The child is mostly one fixture program, whose arguments are a short script of steps
 * such as out, err, exit, sleep and echo. Many tests go through run(), which starts the child,
 * reads its merged output to the end and only then waits for its exit code; tests of kill, failed
 * starts and detached starts call the API themselves. Echoed arguments come back as hex, one to a
 * line, so that tabs, quotes and non-ASCII bytes can be compared exactly.
 */
#include "os/process.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "http/loopback_client.h"
#include "os/files.h"
#include "os/paths.h"
#include "support/child_fixture.h"
#include "support/fake_core.h"
#include "support/other_platform.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace murn {
namespace {

using test::childFixture;
using test::readAll;
using test::splitLines;

// Turns a line of the fixture's hex echo back into bytes, two digits at a time: "6162" gives "ab".
// An empty line gives an empty string, which is how the empty argument comes back, and an odd last
// digit is dropped.
std::string unhex(const std::string& h) {
  std::string out;
  for (size_t i = 0; i + 1 < h.size(); i += 2)
    out += static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16));
  return out;
}

// Starts the child, reads all its output and waits for it.
struct Ran {
  std::string out;
  // Stays -1 when the child cannot be started or waited for, so a failed launch never reads as
  // exit code 0.
  int code = -1;
};
// Output is read before the wait because a child blocks once its pipe is full; waiting first could
// hang both sides on long output. A failed start is recorded with EXPECT and returns an empty Ran,
// as ASSERT works only in a function that returns void.
Ran run(const std::vector<std::string>& args, const std::string& workDir = "",
        const std::string& program = childFixture()) {
  auto child = ChildProcess::start(program, args, workDir);
  EXPECT_TRUE(child.has_value()) << (child ? "" : child.error().text);
  if (!child) return {};
  Ran r;
  r.out = readAll(*child);
  auto code = child->wait();
  EXPECT_TRUE(code.has_value());
  r.code = code.value_or(-1);
  return r;
}

// The words alternate between the two streams, so their order survives only if both streams lead
// into one pipe; two pipes would lose the order between them.
TEST(ChildProcess, MergesBothStreamsInWrittenOrder) {
  Ran r = run({"out", "one", "err", "two", "out", "three", "err", "four"});
  EXPECT_EQ(r.out, "one\ntwo\nthree\nfour\n");
  EXPECT_EQ(r.code, 0);
}

// 255 is the largest code a POSIX exit status carries. The line on the error stream shows that
// output written just before the exit is not lost.
TEST(ChildProcess, ReportsExitCodes) {
  for (int code : {0, 1, 7, 255}) {
    Ran r = run({"err", "bye", "exit", std::to_string(code)});
    EXPECT_EQ(r.code, code) << "exit " << code;
    EXPECT_EQ(r.out, "bye\n") << "exit " << code;
  }
}

#ifdef _WIN32
// Windows exit codes are 32-bit unsigned; a crashed child's status arrives whole.
TEST(ChildProcess, ReportsWindowsStatusCodesWhole) {
  for (uint32_t code : {0x80000000u, 0xC0000005u, 0xC000013Au}) {
    Ran r = run({"exit", std::to_string(code)});
    // These codes have the top bit set and are negative in an int: 0xC0000005 is held as
    // -1073741819. The cast back compares the same 32 bits.
    EXPECT_EQ(static_cast<uint32_t>(r.code), code) << "exit " << code;
  }
}
#endif

// On Windows the arguments travel as one command line that the child splits again. Blanks, tabs
// and empty strings then need quotes, and a backslash before a quote counts differently from one
// elsewhere, so a folder ending in a backslash could swallow the closing quote. A shell in between
// would change %PATH%, & and |. The plain "end" shows that the argument before it did not run on.
TEST(ChildProcess, ArgumentsArriveUnchanged) {
  const std::vector<std::string> args = {"",
                                         "plain",
                                         "a b",
                                         "a\tb",
                                         R"(a"b)",
                                         R"(")",
                                         R"(a\"b)",
                                         R"(a\\"b)",
                                         R"(C:\Dir\)",
                                         R"(C:\My Dir\)",
                                         R"(a b\\)",
                                         R"(\\server\share)",
                                         "Иван",
                                         R"(C:\Users\Иван Петров\run\config.json)",
                                         "a&b|c<d>e^f%PATH%",
                                         " ",
                                         R"(\)",
                                         R"(\\)",
                                         R"(" ")",
                                         "end"};
  std::vector<std::string> cmd = {"echo"};
  cmd.insert(cmd.end(), args.begin(), args.end());
  Ran r = run(cmd);
  std::vector<std::string> lines = splitLines(r.out);
  ASSERT_EQ(lines.size(), args.size()) << r.out;
  for (size_t i = 0; i < args.size(); ++i) EXPECT_EQ(unhex(lines[i]), args[i]) << "argument " << i;
}

TEST(ChildProcess, StandardInputIsTheNullDevice) {
  EXPECT_EQ(run({"stdin"}).out, "stdin:0\n");
}

TEST(ChildProcess, PassesTheEnvironmentThrough) {
  std::string path = getEnv("PATH");
  ASSERT_FALSE(path.empty());
  EXPECT_EQ(run({"env", "PATH"}).out, path + "\n");
}

TEST(ChildProcess, RunsFromCyrillicFolderWithCyrillicWorkDir) {
  test::TempDir tmp;
  std::string dir = tmp.file("Иван Петров");
  ASSERT_TRUE(makeDirs(dir));
  std::string src = childFixture();
  std::string copy = joinPath(dir, src.ends_with(".exe") ? "дочерний.exe" : "дочерний");
  auto bytes = readFile(src);
  ASSERT_TRUE(bytes);
  ASSERT_TRUE(writeFileAtomic(copy, *bytes, 0755));
  Ran r = run({"cwd", "echo", "Привет, мир"}, dir, copy);
  std::vector<std::string> lines = splitLines(r.out);
  ASSERT_EQ(lines.size(), 2u) << r.out;
  EXPECT_EQ(lines[0], dir);
  EXPECT_EQ(unhex(lines[1]), "Привет, мир");
}

// Far more than a pipe holds at once, so the child has to block and go on while it is being read.
// Numbering starts at 0, hence 19999 in the last line.
TEST(ChildProcess, ReadsLongOutputToTheEnd) {
  Ran r = run({"spam", "20000"});
  std::vector<std::string> lines = splitLines(r.out);
  ASSERT_EQ(lines.size(), 20000u);
  EXPECT_EQ(lines.back(), "line 19999");
}

TEST(ChildProcess, KillEndsTheChildWithCodeOneAndIsIdempotent) {
  auto child = ChildProcess::start(childFixture(), {"out", "ready", "sleep", "60000"});
  ASSERT_TRUE(child) << child.error().text;
  std::string first;
  // One byte at a time takes nothing beyond the line end, so the readAll after the kill would show
  // any further output. Seeing the line also proves that the child runs before it is killed.
  char c;
  while (first.find('\n') == std::string::npos && child->read(&c, 1) == 1) first += c;
  ASSERT_EQ(first.substr(0, 5), "ready");
  child->kill();
  child->kill();
  EXPECT_EQ(readAll(*child), "");
  auto code = child->wait();
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, 1);
  child->kill();  // after the end: nothing happens
  // A POSIX process can be reaped only once, so the second wait has to answer from a kept result.
  auto again = child->wait();
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, 1);
}

TEST(ChildProcess, KillFromAnotherThreadReleasesTheWaiter) {
  auto child = ChildProcess::start(childFixture(), {"sleep", "60000"});
  ASSERT_TRUE(child) << child.error().text;
  // Begins as an error, so the check below passes only if the waiter stored a result. It is read
  // after the join and needs no lock.
  Result<int> code = fail("not waited");
  std::thread waiter([&] { code = child->wait(); });
  std::thread killer([&] { child->kill(); });
  killer.join();
  waiter.join();
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, 1);
}

TEST(ChildProcess, KillAfterANormalEndChangesNothing) {
  auto child = ChildProcess::start(childFixture(), {"exit", "3"});
  ASSERT_TRUE(child);
  EXPECT_EQ(readAll(*child), "");
  auto code = child->wait();
  child->kill();
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, 3);
  EXPECT_EQ(child->wait().value_or(-1), 3);
}

TEST(ChildProcess, MissingProgramIsAnErrorWithTheSystemText) {
  test::TempDir tmp;
  auto child = ChildProcess::start(tmp.file("no-such-program"), {});
  ASSERT_FALSE(child);
  EXPECT_FALSE(child.error().text.empty());
  EXPECT_NE(child.error().code, 0);
}

TEST(ChildProcess, TextsWithNulAreRefused) {
  // The length 3 keeps the NUL inside the string. System calls that start a program end each
  // argument at a NUL, so this one would arrive as "a".
  EXPECT_FALSE(ChildProcess::start(childFixture(), {std::string("a\0b", 3)}));
}

TEST(ChildProcess, ChildKeepsOnlyItsStandardStreams) {
#ifdef _WIN32
  SKIP_ON_THIS_PLATFORM("a Windows child's handle list cannot be read from inside it");
#endif
  test::TempDir tmp;  // holds open handles of this process on the way
  std::string out = run({"fds"}).out;
  ASSERT_EQ(out.rfind("fds:", 0), 0u) << out;
  // 0, 1 and 2, plus the one the listing itself opens.
  std::vector<std::string> fds;
  std::string list = out.substr(4);
  size_t start = 0;
  // Counts only entries closed by a comma: "0,1,2,3," gives four.
  for (size_t comma; (comma = list.find(',', start)) != std::string::npos; start = comma + 1)
    fds.push_back(list.substr(start, comma - start));
  EXPECT_LE(fds.size(), 4u) << out;
}

// Many children started at once from several threads: the output of a short-lived child must end
// when it ends, even while long-lived children started at the same time are still running. If a
// long-lived child held a copy of a short one's pipe end, reading would block until it died.
TEST(ChildProcess, ConcurrentStartsDoNotShareOutputPipes) {
  std::vector<ChildProcess> sleepers;
  std::mutex sleepersMu;
  std::atomic<bool> done{false};
  std::atomic<bool> watchdogFired{false};
  std::thread watchdog([&] {
    // If a short child's output stays open, the main thread blocks in run(). Killing the sleepers
    // closes their copies of the pipe, so the test ends with a failure instead of hanging.
    if (test::waitUntil([&] { return done.load(); }, std::chrono::seconds(60))) return;
    watchdogFired = true;
    std::lock_guard lock(sleepersMu);
    for (auto& s : sleepers) s.kill();
  });
  std::thread starter([&] {
    for (int i = 0; i < 20; ++i) {
      auto s = ChildProcess::start(childFixture(), {"sleep", "120000"});
      if (!s) continue;
      std::lock_guard lock(sleepersMu);
      sleepers.push_back(std::move(*s));
    }
  });
  for (int i = 0; i < 20; ++i) {
    Ran r = run({"out", "short " + std::to_string(i)});
    EXPECT_EQ(r.out, "short " + std::to_string(i) + "\n");
  }
  // Both threads are joined before the vector is used below without its lock; done is set between
  // the joins to let the watchdog return early.
  starter.join();
  done = true;
  watchdog.join();
  EXPECT_FALSE(watchdogFired) << "a short child's output stayed open";
  for (auto& s : sleepers) {
    s.kill();
    EXPECT_EQ(s.wait().value_or(-1), 1);
  }
}

TEST(StartDetached, StartsAndForgets) {
  test::TempDir tmp;
  std::string marker = tmp.file("marker файл.txt");
  for (bool hidden : {false, true}) {
    (void)removeFile(marker);
    ASSERT_TRUE(startDetached(childFixture(), {"write", marker, "written"}, hidden)) << hidden;
    // A detached start gives no handle to wait on, so the marker file is the only sign that the
    // child ran. Removing it at the start of each round keeps the first round's file from passing
    // for the second's.
    test::waitUntil([&] { return fileExists(marker); }, std::chrono::seconds(15));
    EXPECT_EQ(readFile(marker).value_or(""), "written") << "hidden " << hidden;
  }
}

TEST(StartDetached, MissingProgramIsAnError) {
  test::TempDir tmp;
  auto st = startDetached(tmp.file("no-such-program"), {});
  ASSERT_FALSE(st);
  EXPECT_FALSE(st.error().text.empty());
}

// A program killed by force takes its children with it, even one started from a thread that has
// ended since: the stand-in core's port is free again at once.
TEST(ChildProcess, AChildEndsWhenTheProgramThatStartedItIsKilled) {
  using namespace std::chrono_literals;
  test::TempDir dir;
  int port = test::freePort();
  std::string config = dir.file("config.json");
  ASSERT_TRUE(writeFileAtomic(config, test::mixedConfig(port)));
  auto program = ChildProcess::start(childFixture(), {"core", test::fakeCore(), config});
  ASSERT_TRUE(program) << program.error().text;
  std::string out;
  char buf[4096];
  while (out.find("core up") == std::string::npos) {
    size_t n = program->read(buf, sizeof buf);
    ASSERT_GT(n, 0u) << out;
    out.append(buf, n);
  }
  // Without this check a port that was never open would pass the last one.
  ASSERT_TRUE(probePort(port, 2s)) << "the core does not listen";

  program->kill();
  EXPECT_EQ(program->wait().value_or(-1), 1);
  // The core is gone soon after (about a second; the bound is generous for a loaded machine): its
  // port takes no connection any more.
  EXPECT_TRUE(test::waitUntil([&] { return !probePort(port, 100ms); }))
      << "the core outlived the program that started it";
}

}  // namespace
}  // namespace murn
