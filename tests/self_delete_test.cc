#include "desktop/self_delete.h"

#include <gtest/gtest.h>

#include <chrono>

#include "os/files.h"
#include "os/paths.h"
#include "os/process.h"
#include "support/child_fixture.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace murn {
namespace {

TEST(SelfDelete, OnlyPlainFoldersNamedMurnAreRemoved) {
  using enum FolderVerdict;
  struct Case {
    const char* dir;
    PathStyle style;
    FolderVerdict want;
  };
  const PathStyle win = PathStyle::windows, posix = PathStyle::posix;
  const Case cases[] = {
      {"", win, none},
      {"C:\\Users\\u\\AppData\\Local\\Programs\\MURN", win, remove},
      {"C:\\Users\\u\\AppData\\Local\\Programs\\murn", win, remove},
      {"C:\\Users\\u\\AppData\\Local\\Programs\\MuRn", win, remove},
      {"C:\\Users\\Иван Петров\\AppData\\Local\\Programs\\MURN", win, remove},
      {"C:\\Program Files (x86)\\MURN", win, remove},
      {"C:\\murn", win, remove},
      {"C:\\Users\\u\\Downloads", win, otherName},
      {"C:\\Users\\u\\Downloads\\MURN ORBENT", win, otherName},
      {"C:\\Users\\u\\xmurn", win, otherName},
      {"C:\\Users\\u\\MURN\\", win, otherName},
      {"C:/Users/u/MURN", win, otherName},
      {"murn", win, otherName},
      {"C:\\Users\\u\\Desktop\\murn\\..", win, otherName},
      // The path never enters the command text: what cmd.exe acts on does no harm in it.
      {"C:\\Users\\u\\R&D\\MURN", win, remove},
      {"C:\\a\"b\\murn", win, remove},
      {"C:\\100%\\murn", win, remove},
      {"C:\\%TEMP%\\murn", win, remove},
      {"C:\\a^b\\murn", win, remove},
      {"C:\\a&calc\\murn", win, remove},
      {"C:\\a|b\\murn", win, remove},
      {"C:\\a<b\\murn", win, remove},
      {"C:\\a>b\\murn", win, remove},
      {"C:\\a\nb\\murn", win, unsafe},
      {"C:\\a\tb\\murn", win, unsafe},
      {"C:\\a\x7f\\murn", win, unsafe},
      {"\\\\server\\share\\murn", win, unsafe},
      {"\\murn", win, unsafe},
      {"..\\murn", win, unsafe},
      {"C:murn\\murn", win, unsafe},
      {"C:\\Windows\\..\\murn", win, unsafe},
      {"C:\\Windows\\.\\murn", win, unsafe},
      {"C:\\Windows/..\\murn", win, unsafe},
      {"/home/u/.local/share/murn", posix, remove},
      {"/opt/MURN", posix, remove},
      {"/home/u/a b;rm -rf ~/MURN", posix, remove},  // the path is an argument, never script
      {"/home/u/build/native", posix, otherName},
      {"/home/u/murn/", posix, otherName},
      {"C:\\Users\\u\\murn", posix, otherName},
      {"murn", posix, otherName},
      {"./murn", posix, unsafe},
      {"/home/../murn", posix, unsafe},
      {"/home/u\n/murn", posix, unsafe},
  };
  for (const Case& c : cases) {
    EXPECT_STREQ(toString(judgeInstallFolder(c.dir, c.style)), toString(c.want))
        << "[" << c.dir << "] " << (c.style == win ? "windows" : "posix");
  }
}

TEST(SelfDelete, WindowsCommandNamesOnlyTheFolderInItsParent) {
  struct Case {
    const char* dir;
    const char* name;
    const char* parent;
  };
  const Case cases[] = {
      {"C:\\Users\\Иван Петров\\AppData\\Local\\Programs\\MURN", "MURN",
       "C:\\Users\\Иван Петров\\AppData\\Local\\Programs"},
      {"D:\\apps\\murn", "murn", "D:\\apps"},
      {"C:\\murn", "murn", "C:\\"},
      {"C:\\Users\\u\\R&D 100% ^x\\MURN", "MURN", "C:\\Users\\u\\R&D 100% ^x"},
  };
  for (const Case& c : cases) {
    DetachedCommand cmd = selfDeleteCommand(c.dir, PathStyle::windows, "C:\\Windows\\system32");
    EXPECT_EQ(cmd.program, "C:\\Windows\\system32\\cmd.exe") << c.dir;
    EXPECT_EQ(cmd.args, (std::vector<std::string>{
                            "/d", "/c",
                            std::string("C:\\Windows\\system32\\PING.EXE -n 3 127.0.0.1 >nul & "
                                        "rmdir /s /q ") +
                                c.name}))
        << c.dir;
    EXPECT_EQ(cmd.workDir, c.parent) << c.dir;
  }
}

TEST(SelfDelete, PosixCommandPassesTheFolderAsAnArgument) {
  DetachedCommand cmd = selfDeleteCommand("/home/u/it's $(x)/murn", PathStyle::posix, "/usr/bin");
  EXPECT_EQ(cmd.program, "/usr/bin/sh");
  EXPECT_EQ(cmd.args, (std::vector<std::string>{"-c", "sleep 2; rm -rf -- \"$1\"", "sh",
                                                "/home/u/it's $(x)/murn"}));
  EXPECT_EQ(cmd.workDir, "");
}

// System programs come by full path from the system folder; a system folder that cmd.exe could
// misread (a blank, '&', '%') or that is unknown gives no command at all.
TEST(SelfDelete, SystemProgramsComeByFullPathOrNotAtAll) {
  for (const char* sys : {"", "C:\\Program Files\\sys", "C:\\a&b", "C:\\%x%"}) {
    EXPECT_EQ(selfDeleteCommand("C:\\Users\\u\\MURN", PathStyle::windows, sys).program, "") << sys;
  }
  EXPECT_EQ(selfDeleteCommand("/home/u/murn", PathStyle::posix, "").program, "");
}

// A program named like the command interpreter, planted in the program's own folder (as in a
// downloads folder that MURN.exe was started from), is not what removes the folder: it would
// leave it in place.
TEST(SelfDelete, PlantedInterpreterInTheProgramFolderDoesNotRun) {
  std::optional<std::string> self = exePath();
  ASSERT_TRUE(self.has_value());
  bool windows = hostPathStyle() == PathStyle::windows;
  std::string planted = joinPath(parentDir(*self), windows ? "cmd.exe" : "sh");
  // A run killed midway leaves its copy behind: it is this test's own file.
  (void)removeFile(planted);
  ASSERT_FALSE(fileExists(planted)) << "cannot remove the copy an earlier run left: " << planted;
  Result<std::string> fixture = readFile(test::childFixture());
  ASSERT_TRUE(fixture.has_value());
  ASSERT_TRUE(writeFileAtomic(planted, *fixture));
  test::TempDir tmp;
  std::string folder = tmp.file("MURN");
  ASSERT_TRUE(makeDirs(folder));
  ASSERT_TRUE(writeFileAtomic(joinPath(folder, "MURN.exe"), "x"));
  Status started = startSelfDelete(folder);
  test::waitUntil([&] { return !dirExists(folder); }, std::chrono::seconds(30));
  (void)removeFile(planted);
  ASSERT_TRUE(started) << started.error().text;
  EXPECT_FALSE(dirExists(folder)) << "the planted " << planted << " ran instead";
}

void removesTheFolderOnly(const std::string& parentName) {
  test::TempDir tmp;
  std::string parent = tmp.file(parentName);
  std::string folder = joinPath(parent, "MURN");
  ASSERT_TRUE(makeDirs(joinPath(folder, "sub")));
  ASSERT_TRUE(writeFileAtomic(joinPath(folder, "MURN.exe"), "x"));
  ASSERT_TRUE(writeFileAtomic(joinPath(joinPath(folder, "sub"), "f"), "x"));
  ASSERT_TRUE(writeFileAtomic(joinPath(parent, "sibling.txt"), "x"));
  ASSERT_STREQ(toString(judgeInstallFolder(folder, hostPathStyle())), "remove") << folder;

  ASSERT_TRUE(startSelfDelete(folder));

  test::waitUntil([&] { return !dirExists(folder); }, std::chrono::seconds(30));
  EXPECT_FALSE(dirExists(folder));
  EXPECT_TRUE(fileExists(joinPath(parent, "sibling.txt")));
}

// The real command interpreter (sh, or cmd.exe under Wine) removes a folder whose parent holds a
// space and Cyrillic letters, or characters cmd.exe acts on, and leaves its parent and siblings
// alone.
TEST(SelfDelete, DetachedCommandRemovesTheFolderOnly) {
  for (const char* parentName : {"Иван Петров", "R&D", "100% ^x"}) {
    SCOPED_TRACE(parentName);
    removesTheFolderOnly(parentName);
  }
}

// The uninstaller ends right after starting the removal: the command must outlive it, which a
// supervised child (ended with the program that started it) would not.
TEST(SelfDelete, RemovalOutlivesTheProgramThatStartedIt) {
  test::TempDir tmp;
  std::string folder = tmp.file("MURN");
  ASSERT_TRUE(makeDirs(folder));
  ASSERT_TRUE(writeFileAtomic(joinPath(folder, "MURN.exe"), "x"));

  auto starter = ChildProcess::start(test::childFixture(), {"selfdelete", folder});
  ASSERT_TRUE(starter) << starter.error().text;
  ASSERT_EQ(starter->wait().value_or(-1), 0);

  test::waitUntil([&] { return !dirExists(folder); }, std::chrono::seconds(30));
  EXPECT_FALSE(dirExists(folder));
}

}  // namespace
}  // namespace murn
