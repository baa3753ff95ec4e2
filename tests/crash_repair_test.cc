// A process dying of a fatal error starts its repair program, detached; a request of the system to
// end runs the program's own end. Real child processes (tests/fixtures/child), native and under
// Wine.
#include "os/crash_repair.h"
#include "os/end_request.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <string_view>
#include <thread>

#include "os/files.h"
#include "os/process.h"
#include "support/child_fixture.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace murn {
namespace {

using namespace std::chrono_literals;
using test::childFixture;
using test::readAll;

struct Ended {
  std::string out;
  int code = -1;
};

Ended runChild(const std::vector<std::string>& args) {
  auto child = ChildProcess::start(childFixture(), args);
  EXPECT_TRUE(child) << (child ? "" : child.error().text);
  if (!child) return {};
  Ended e;
  e.out = readAll(*child);
  e.code = child->wait().value_or(-1);
  return e;
}

// The file's text once it holds `want`, or what it held after `limit`.
std::string waitForText(const std::string& path, const std::string& want,
                        std::chrono::milliseconds limit) {
  test::waitUntil([&] { return readFile(path).value_or("") == want; }, limit);
  return readFile(path).value_or("");
}

// Wine 8 never ends a process whose worker thread overflowed its stack, nor runs a handler of
// the program's for it (seen: no repair and no end within 40 s), so that row is the Linux
// build's; a stack overflow on the main thread is repaired on both.
bool onlyOnLinux(std::string_view fault) {
#ifdef _WIN32
  return fault == "overflow-task";
#else
  (void)fault;
  return false;
#endif
}

TEST(CrashRepair, AFatalErrorStartsTheRepairDetached) {
  struct Row {
    const char* name;
    const char* fault;
  } rows[] = {
      {"a write through a null pointer", "segv"},
      {"an exception nobody catches", "throw"},
      {"abort", "abort"},
      // With no room left on the thread's stack, the repair starts from room kept beside it.
      {"a stack overflow on the main thread", "overflow"},
      {"a stack overflow on a thread the program starts", "overflow-task"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    if (onlyOnLinux(r.fault)) continue;
    test::TempDir tmp;
    std::string mark = tmp.file("repaired");
    Ended e = runChild({"oncrash", mark, "out", "armed", r.fault, "out", "survived"});
    EXPECT_EQ(e.out.find("survived"), std::string::npos) << e.out;
    EXPECT_NE(e.out.find("armed"), std::string::npos) << e.out;
    EXPECT_NE(e.code, 0);
    // The repair runs after the process has died, without anyone's help. (About a second here;
    // the bound is generous for a loaded machine, where a sanitizer build's child takes seconds to
    // start.)
    EXPECT_EQ(waitForText(mark, "repaired", 15s), "repaired");
  }
}

TEST(CrashRepair, ANormalEndStartsNothing) {
  test::TempDir tmp;
  std::string mark = tmp.file("repaired");
  Ended e = runChild({"oncrash", mark, "out", "bye", "exit", "3"});
  EXPECT_EQ(e.code, 3);
  // A repair shows in about a second after a fault; after a normal end nothing shows in twice
  // that.
  std::this_thread::sleep_for(2s);
  EXPECT_FALSE(fileExists(mark));
}

#ifndef _WIN32
// The signals that ask a POSIX program to end run its own end (here: a file written, code 0) on a
// thread of its own.
TEST(EndRequest, EndSignalsRunTheProgramsEnd) {
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(sig);
    test::TempDir tmp;
    std::string mark = tmp.file("ended");
    Ended e =
        runChild({"onend", mark, "signal", std::to_string(sig), "sleep", "5000", "out", "slept"});
    EXPECT_EQ(e.code, 0);
    EXPECT_EQ(e.out, "");
    EXPECT_EQ(readFile(mark).value_or(""), "ended");
  }
}

TEST(EndRequest, WithoutItTheSignalEndsTheProgram) {
  Ended e = runChild({"signal", std::to_string(SIGTERM), "out", "after"});
  EXPECT_EQ(e.code, 128 + SIGTERM);
  EXPECT_EQ(e.out, "");
}
#endif

}  // namespace
}  // namespace murn
