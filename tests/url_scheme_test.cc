/*
 * Registers a link scheme in the registry, reads the values back and checks that the executable's
 * path is quoted in them. Both tests go through registerProtocol and then reopen the keys with
 * regOpen, so they see what was stored rather than what was passed in.
 */
#include "desktop/url_scheme.h"

#include <gtest/gtest.h>

#include "os/registry.h"
#include "support/env_guard.h"
#include "support/temp_dir.h"

namespace murn {
namespace {

// Works on the real scheme key: on POSIX inside a hive in a temporary folder, under Wine in the
// test prefix's registry, from which it is removed again.
class UrlScheme : public ::testing::Test {
 protected:
  void SetUp() override { env_.set("XDG_CONFIG_HOME", tmp_.path()); }
  void TearDown() override { regDeleteTree(protocolKey); }

 private:
  test::TempDir tmp_;
  test::EnvGuard env_;
};

TEST_F(UrlScheme, WritesTheSameFourValuesOnEveryRun) {
  const std::string exe = R"(C:\Users\Иван Петров\AppData\Local\MURN\MURN.exe)";
  struct Expected {
    std::string key, name, text;
  } expected[] = {
      {"Software\\Classes\\murn", "", "URL:MURN ORBENT"},
      {"Software\\Classes\\murn", "URL Protocol", ""},
      {"Software\\Classes\\murn\\DefaultIcon", "", "\"" + exe + "\",0"},
      {"Software\\Classes\\murn\\shell\\open\\command", "", "\"" + exe + "\" \"%1\""},
  };
  // The second run finds the keys already there and must leave the same values.
  for (int run = 1; run <= 2; ++run) {
    registerProtocol(exe);
    for (const Expected& e : expected) {
      auto key = regOpen(e.key, false);
      ASSERT_TRUE(key) << "run " << run << ": " << e.key;
      RegValue v = regGet(*key, e.name);
      // URL Protocol is expected to hold an empty text, so comparing the text alone might not show
      // that the value is missing.
      EXPECT_TRUE(v.found) << "run " << run << ": " << e.key << " '" << e.name << "'";
      EXPECT_EQ(v.text, e.text) << "run " << run << ": " << e.key << " '" << e.name << "'";
    }
  }
}

TEST_F(UrlScheme, ANewPathReplacesTheOldOne) {
  registerProtocol(R"(C:\old\MURN.exe)");
  registerProtocol(R"(D:\new place\MURN.exe)");
  auto key = regOpen("Software\\Classes\\murn\\shell\\open\\command", false);
  ASSERT_TRUE(key);
  EXPECT_EQ(regGet(*key, "").text, R"("D:\new place\MURN.exe" "%1")");
}

}  // namespace
}  // namespace murn
