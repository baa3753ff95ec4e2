#include "desktop/uninstaller.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "os/files.h"
#include "os/paths.h"
#include "os/registry.h"
#include "support/env_guard.h"
#include "support/temp_dir.h"
#include "util/json_text.h"

namespace murn {
namespace {

// Runs the sequence on real files and the real registry (POSIX: a hive in a temporary folder;
// under Wine the test prefix's registry), with the prompts and the outside calls recorded.
class Uninstaller : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.set("XDG_CONFIG_HOME", tmp_.path());
    data_ = tmp_.file("data");
    ASSERT_TRUE(makeDirs(joinPath(data_, "core")));
    ASSERT_TRUE(writeFileAtomic(joinPath(data_, "settings.json"), "{}"));
    ASSERT_TRUE(writeFileAtomic(joinPath(joinPath(data_, "core"), "sing-box.exe"), "x"));
    for (const std::string& key : uninstallRegistryKeys) {
      auto k = regOpen(key, true);
      ASSERT_TRUE(k) << key;
      ASSERT_TRUE(regSetString(*k, "", "value"));
    }
    auto other = regOpen(otherKey, true);
    ASSERT_TRUE(other);
    ASSERT_TRUE(regSetString(*other, "", "keep"));
  }
  void TearDown() override {
    for (const std::string& key : uninstallRegistryKeys) regDeleteTree(key);
    regDeleteTree(otherKey);
  }

  void writeRecord(const std::string& dir, const std::vector<std::string>& shortcuts) {
    OJson j;
    j["dir"] = dir;
    j["shortcuts"] = shortcuts;
    ASSERT_TRUE(writeFileAtomic(joinPath(data_, "install.json"), compactJson(j)));
  }

  // Steps that record what was called, in order.
  UninstallSteps steps(bool answer, std::optional<std::string> exe = std::nullopt) {
    UninstallSteps s;
    s.confirm = [this, answer] {
      calls_.push_back("confirm");
      return answer;
    };
    s.quitRunning = [this] {
      calls_.push_back(dirExists(data_) ? "quitRunning" : "quitRunning after data removal");
    };
    s.recoverProxy = [this] {
      calls_.push_back(dirExists(data_) ? "recoverProxy" : "recoverProxy after data removal");
    };
    s.dataDir = [this] { return data_; };
    s.exePath = [exe] { return exe; };
    s.announceDone = [this] { calls_.push_back("announceDone"); };
    s.selfDelete = [this](const std::string& dir) -> Status {
      calls_.push_back("selfDelete " + dir);
      return {};
    };
    s.style = hostPathStyle();
    return s;
  }

  bool keyExists(const std::string& path) { return regOpen(path, false).has_value(); }

  static constexpr const char* otherKey = "Software\\Classes\\murn-test-other";
  test::TempDir tmp_;
  test::EnvGuard env_;
  std::string data_;
  std::vector<std::string> calls_;
};

TEST_F(Uninstaller, AnsweringNoChangesNothing) {
  std::string folder = tmp_.file("MURN");
  ASSERT_TRUE(makeDirs(folder));
  std::string link = tmp_.file("MURN ORBENT.lnk");
  ASSERT_TRUE(writeFileAtomic(link, "lnk"));
  writeRecord(folder, {link});

  UninstallOutcome out = runUninstall(steps(false, joinPath(folder, "MURN.exe")));

  EXPECT_FALSE(out.confirmed);
  EXPECT_EQ(calls_, std::vector<std::string>{"confirm"});
  EXPECT_TRUE(fileExists(link));
  EXPECT_TRUE(fileExists(joinPath(data_, "settings.json")));
  EXPECT_TRUE(fileExists(joinPath(data_, "install.json")));
  for (const std::string& key : uninstallRegistryKeys) EXPECT_TRUE(keyExists(key)) << key;
}

TEST_F(Uninstaller, YesRemovesShortcutsKeysAndDataThenTheFolderAfterTheMessage) {
  std::string folder = tmp_.file("Иван Петров");
  ASSERT_TRUE(makeDirs(folder));
  folder = joinPath(folder, "MURN");
  ASSERT_TRUE(makeDirs(folder));
  std::string link = tmp_.file("MURN ORBENT.lnk");
  std::string emptyFolder = tmp_.file("Start menu group");
  std::string fullFolder = tmp_.file("Not empty");
  ASSERT_TRUE(writeFileAtomic(link, "lnk"));
  ASSERT_TRUE(makeDirs(emptyFolder));
  ASSERT_TRUE(makeDirs(fullFolder));
  ASSERT_TRUE(writeFileAtomic(joinPath(fullFolder, "mine.txt"), "x"));
  writeRecord(folder, {link, tmp_.file("gone already.lnk"), emptyFolder, fullFolder});

  UninstallOutcome out = runUninstall(steps(true));

  EXPECT_TRUE(out.confirmed);
  EXPECT_EQ(calls_, (std::vector<std::string>{"confirm", "quitRunning", "recoverProxy",
                                              "announceDone", "selfDelete " + folder}));
  EXPECT_EQ(out.folder, folder);
  EXPECT_STREQ(toString(out.verdict), "remove");
  EXPECT_FALSE(fileExists(link));
  EXPECT_FALSE(dirExists(emptyFolder));
  EXPECT_TRUE(fileExists(joinPath(fullFolder, "mine.txt"))) << "a folder with files stays";
  EXPECT_FALSE(dirExists(data_));
  for (const std::string& key : uninstallRegistryKeys) EXPECT_FALSE(keyExists(key)) << key;
  EXPECT_TRUE(keyExists(otherKey));
  EXPECT_TRUE(dirExists(folder)) << "removed later by the detached command, not here";
}

TEST_F(Uninstaller, FolderComesFromTheRecordElseFromTheExecutable) {
  std::string murn = tmp_.file("murn");
  std::string downloads = tmp_.file("Downloads");
  std::string underRnD = joinPath(tmp_.file("R&D"), "MURN");
  struct Case {
    const char* name;
    std::string record;  // install.json content; "" = no file
    std::optional<std::string> exe;
    std::string folder;
    const char* verdict;
  };
  const Case cases[] = {
      {"record wins over the executable", compactJson(OJson{{"dir", murn}}),
       joinPath(downloads, "MURN.exe"), murn, "remove"},
      {"no record: the executable's folder", "", joinPath(murn, "MURN.exe"), murn, "remove"},
      {"no record, started from downloads", "", joinPath(downloads, "MURN.exe"), downloads,
       "otherName"},
      {"undecodable record", "{\"dir\":", joinPath(murn, "MURN.exe"), murn, "remove"},
      {"empty dir in the record", compactJson(OJson{{"dir", ""}}), joinPath(downloads, "MURN.exe"),
       downloads, "otherName"},
      {"no record, no executable", "", std::nullopt, "", "none"},
      {"a folder under R&D", compactJson(OJson{{"dir", underRnD}}), std::nullopt, underRnD,
       "remove"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(makeDirs(data_));
    if (!c.record.empty()) {
      ASSERT_TRUE(writeFileAtomic(joinPath(data_, "install.json"), c.record));
    }
    calls_.clear();
    UninstallOutcome out = runUninstall(steps(true, c.exe));
    EXPECT_EQ(out.folder, c.folder) << c.name;
    EXPECT_STREQ(toString(out.verdict), c.verdict) << c.name;
    bool deleted = !calls_.empty() && calls_.back().starts_with("selfDelete ");
    EXPECT_EQ(deleted, std::string(c.verdict) == "remove") << c.name;
  }
}

}  // namespace
}  // namespace murn
