/*
 * Checks environment access, the data directory and path joining. The directory tests point the
 * profile and temporary variables into a temporary directory, so the results depend on what the
 * test sets and not on the user's real profile.
 */
#include "os/paths.h"

#include <gtest/gtest.h>

#include "os/files.h"
#include "support/env_guard.h"
#include "support/temp_dir.h"

namespace murn {
namespace {

TEST(Paths, EnvironmentRoundTripsUtf8) {
  test::EnvGuard env;
  env.set("MURN_TEST_VALUE", "Иван Петров");
  EXPECT_EQ(getEnv("MURN_TEST_VALUE"), "Иван Петров");
  EXPECT_EQ(envOr("MURN_TEST_VALUE", "x"), "Иван Петров");
  env.set("MURN_TEST_VALUE", "");
  EXPECT_EQ(getEnv("MURN_TEST_VALUE"), "");
  // Set but empty counts as missing for envOr, while getEnv still returns the empty value.
  EXPECT_EQ(envOr("MURN_TEST_VALUE", "fallback"), "fallback");
  unsetEnv("MURN_TEST_VALUE");
  EXPECT_EQ(envOr("MURN_TEST_VALUE", "fallback"), "fallback");
}

TEST(Paths, DataDirIsMurnUnderLocalAppDataAndIsRecreatedEachCall) {
  test::TempDir tmp;
  // The name mixes Cyrillic and a space; the backslash separates directories on Windows but is an
  // ordinary character of the name on POSIX.
  std::string local = tmp.file("Иван\\AppData Local");
  ASSERT_TRUE(makeDirs(local));
  test::EnvGuard env;
  env.set("LOCALAPPDATA", local);
  std::string dir = dataDir();
  EXPECT_EQ(dir, joinPath(local, "MURN"));
  EXPECT_TRUE(dirExists(dir));
  // Removing the directory shows that a second call creates it again instead of relying on the
  // first.
  ASSERT_TRUE(removeTree(dir));
  EXPECT_EQ(dataDir(), dir);
  EXPECT_TRUE(dirExists(dir));
}

TEST(Paths, WithoutAProfileThereIsNoDataDirAndNoSharedFallback) {
  test::TempDir tmp;
  test::EnvGuard env;
  // The temporary directory as both platforms find it; the POSIX profile variables are cleared.
  for (const char* name : {"TMPDIR", "TMP", "TEMP"}) env.set(name, tmp.path());
  env.set("LOCALAPPDATA", "");
  env.set("XDG_DATA_HOME", "");
  env.set("HOME", "");
  EXPECT_FALSE(hasProfile());
  // An empty result is the sign for no directory; the next two checks make sure none was created
  // in the temporary directory instead.
  EXPECT_EQ(dataDir(), "");
  EXPECT_FALSE(dirExists(tmp.file("MURN")));
  EXPECT_FALSE(dirExists(joinPath(tempDir(), "MURN")));
  env.set("LOCALAPPDATA", tmp.file("local"));
  // The variable is read anew on each call, and the directory it names need not exist.
  EXPECT_TRUE(hasProfile());
}

TEST(Paths, TempDirExists) {
  EXPECT_TRUE(dirExists(tempDir())) << tempDir();
}

TEST(Paths, ExePathNamesTheTestProgram) {
  auto exe = exePath();
  ASSERT_TRUE(exe);
  EXPECT_TRUE(fileExists(*exe)) << *exe;
  // Only part of the name is compared, which leaves room for a suffix such as .exe; renaming the
  // test program breaks this check.
  EXPECT_NE(exe->find("murn_tests"), std::string::npos) << *exe;
}

TEST(Paths, JoinAndParent) {
  EXPECT_EQ(joinPath("", "x"), "x");
  EXPECT_EQ(parentDir("x"), "");
  EXPECT_EQ(parentDir("a/b"), "a");
  EXPECT_EQ(parentDir("/a"), "/");
  std::string dir = joinPath(joinPath(tempDir(), "Иван"), "MURN");
  EXPECT_EQ(parentDir(joinPath(dir, "settings.json")), dir);
  // Joining an empty name must not lead to a doubled separator at the next join.
  EXPECT_EQ(joinPath(joinPath(dir, ""), "x"), joinPath(dir, "x"));
}

}  // namespace
}  // namespace murn
