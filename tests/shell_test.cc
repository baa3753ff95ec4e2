#include "os/shell.h"

#include <gtest/gtest.h>

#include <chrono>

#include "os/files.h"
#include "os/paths.h"
#include "os/process.h"
#include "support/child_fixture.h"
#include "support/env_guard.h"
#include "support/other_platform.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace murn {
namespace {

TEST(Shell, YesAnswers) {
  struct Case {
    std::string line;
    bool yes;
  } cases[] = {
      {"y", true},  {"Y", true},    {"д", true},  {"Д", true},   {" y \r\n", true}, {"", false},
      {"n", false}, {"yes", false}, {"н", false}, {"да", false}, {"\n", false},
  };
  for (const Case& c : cases) EXPECT_EQ(isYesAnswer(c.line), c.yes) << "'" << c.line << "'";
}

TEST(Shell, OnlyWebLinksAreOpened) {
  struct Case {
    std::string link;
    bool web;
  } cases[] = {
      {"https://murn.example/account.html#buy", true},
      {"HTTP://127.0.0.1:17862/", true},
      {"file:///C:/Windows/System32/calc.exe", false},
      {R"(C:\Windows\System32\calc.exe)", false},
      {"murn://import?url=x", false},
      {"http:", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(isWebLink(c.link), c.web) << c.link;
}

TEST(Shell, QuestionWithoutAnswerIsNo) {
#ifdef _WIN32
  SKIP_ON_THIS_PLATFORM("a message box needs a display and a user");
#else
  // The child's standard input is the null device: the end of the input comes at once. Its
  // question and the message box text go to standard error, which the pipe also carries.
  auto child = ChildProcess::start(
      test::childFixture(), {"ask", "MURN ORBENT", "Удалить?", "box", "MURN ORBENT", "Ошибка"});
  ASSERT_TRUE(child);
  std::string out = test::readAll(*child);
  EXPECT_EQ(out, "MURN ORBENT: Удалить? [y/N] no\nMURN ORBENT: Ошибка\nclosed\n");
  EXPECT_EQ(child->wait().value_or(-1), 0);
#endif
}

// On POSIX the elevation goes through pkexec; a stand-in on PATH just runs the command. Under Wine
// the "runas" verb starts the program directly.
TEST(Shell, RunElevatedStartsTheProgramWithItsArguments) {
  test::TempDir tmp;
  std::string bin = tmp.file("bin");
  ASSERT_TRUE(makeDirs(bin));
  ASSERT_TRUE(writeFileAtomic(joinPath(bin, "pkexec"), "#!/bin/sh\nexec \"$@\"\n", 0755));
  test::EnvGuard env;
  env.set("PATH", bin + ":" + getEnv("PATH"));
  std::string marker = tmp.file("elevated marker.txt");
  auto st = runElevated(test::childFixture(), {"write", marker, R"(say "hi")"});
  ASSERT_TRUE(st) << st.error().text << " " << st.error().code;
  test::waitUntil([&] { return fileExists(marker); }, std::chrono::seconds(15));
  EXPECT_EQ(readFile(marker).value_or(""), R"(say "hi")");
}

TEST(Shell, RunElevatedFailureCarriesACode) {
  test::TempDir tmp;
  test::EnvGuard env;
  env.set("PATH", tmp.path());  // no pkexec on POSIX
  auto st = runElevated(tmp.file("missing.exe"), {});
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().code, 0);
}

}  // namespace
}  // namespace murn
