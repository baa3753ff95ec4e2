/*
 * Feeds runUninstall a set of lambdas in place of the real prompts and process calls, then
 * compares what it did on disk and in the registry with what it may touch. SetUp lays out a data
 * folder, shortcut folders and registry keys; a test adds install.json, runs the sequence, and
 * reads the result from the returned outcome, from calls_ for the order of steps, and from
 * doneText_ for the closing message. A confirmed run takes the data folder with it, so the record
 * must be in place beforehand.
 */
#include "desktop/uninstaller.h"

#include <gtest/gtest.h>

#include <algorithm>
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
  // The variable is set before the first regOpen because on POSIX it decides where the hive lives;
  // set later, the keys would land outside the temporary folder.
  void SetUp() override {
    env_.set("XDG_CONFIG_HOME", tmp_.path());
    data_ = tmp_.file("data");
    startMenu_ = tmp_.file("Start Menu");
    desktop_ = tmp_.file("Desktop");
    ASSERT_TRUE(makeDirs(joinPath(startMenu_, "Programs")));
    ASSERT_TRUE(makeDirs(desktop_));
    ASSERT_TRUE(makeDirs(joinPath(data_, "core")));
    ASSERT_TRUE(writeFileAtomic(joinPath(data_, "settings.json"), "{}"));
    ASSERT_TRUE(writeFileAtomic(joinPath(joinPath(data_, "core"), "sing-box.exe"), "x"));
    // These keys must exist up front: otherwise a later check that they are gone would pass
    // without anything having been removed.
    for (const std::string& key : uninstallRegistryKeys) {
      auto k = regOpen(key, true);
      ASSERT_TRUE(k) << key;
      ASSERT_TRUE(regSetString(*k, "", "value"));
    }
    auto other = regOpen(otherKey, true);
    ASSERT_TRUE(other);
    ASSERT_TRUE(regSetString(*other, "", "keep"));
  }
  // Needed after a refused run, which leaves the keys behind, and for otherKey, which survives a
  // confirmed one too.
  void TearDown() override {
    for (const std::string& key : uninstallRegistryKeys) regDeleteTree(key);
    regDeleteTree(otherKey);
  }

  // ASSERT_TRUE returns only from this helper, so on a write failure the calling test carries on
  // without a fresh record.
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
      // The name recorded depends on whether data_ still exists, so deleting the data too early
      // shows up as a different string in calls_.
      calls_.push_back(dirExists(data_) ? "quitRunning" : "quitRunning after data removal");
    };
    s.recoverProxy = [this] {
      calls_.push_back(dirExists(data_) ? "recoverProxy" : "recoverProxy after data removal");
    };
    s.dataDir = [this] { return data_; };
    s.exePath = [exe] { return exe; };
    s.shortcutFolders = [this] { return std::vector<std::string>{startMenu_, desktop_}; };
    s.announceDone = [this](const std::string& text) {
      calls_.push_back("announceDone");
      doneText_ = text;
    };
    // Only notes the folder and reports success, so the program folder is still on disk when the
    // test looks.
    s.selfDelete = [this](const std::string& dir) -> Status {
      calls_.push_back("selfDelete " + dir);
      return {};
    };
    s.style = hostPathStyle();
    return s;
  }

  // Opens with false, which does not create a missing key; with true the check would make what it
  // looks for.
  bool keyExists(const std::string& path) { return regOpen(path, false).has_value(); }

  static constexpr const char* otherKey = "Software\\Classes\\murn-test-other";
  test::TempDir tmp_;
  test::EnvGuard env_;
  std::string data_;
  std::string startMenu_;  // the user's own shortcut folders
  std::string desktop_;
  std::vector<std::string> calls_;
  std::string doneText_;
};

// Both a record and an executable path are supplied, so the refusal alone is what keeps files and
// keys in place.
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
  std::string menuLink = joinPath(joinPath(startMenu_, "Programs"), "MURN ORBENT.lnk");
  std::string desktopLink = joinPath(desktop_, "MURN ORBENT.lnk");
  ASSERT_TRUE(writeFileAtomic(menuLink, "lnk"));
  ASSERT_TRUE(writeFileAtomic(desktopLink, "lnk"));
  // The middle shortcut was never created: a missing file is not listed in leftAlone, which has to
  // come back empty.
  writeRecord(folder, {menuLink, joinPath(desktop_, "gone already.lnk"), desktopLink});

  UninstallOutcome out = runUninstall(steps(true));

  EXPECT_TRUE(out.confirmed);
  // Full equality fixes the order: the program quits and the proxy is recovered while the data
  // still exists, and the message comes before the self-delete.
  EXPECT_EQ(calls_, (std::vector<std::string>{"confirm", "quitRunning", "recoverProxy",
                                              "announceDone", "selfDelete " + folder}));
  EXPECT_EQ(out.folder, folder);
  EXPECT_STREQ(toString(out.verdict), "remove");
  EXPECT_FALSE(fileExists(menuLink));
  EXPECT_FALSE(fileExists(desktopLink));
  EXPECT_TRUE(out.leftAlone.empty());
  EXPECT_EQ(doneText_, "MURN ORBENT удалена.");
  EXPECT_FALSE(dirExists(data_));
  for (const std::string& key : uninstallRegistryKeys) EXPECT_FALSE(keyExists(key)) << key;
  EXPECT_TRUE(keyExists(otherKey));
  EXPECT_TRUE(dirExists(folder)) << "removed later by the detached command, not here";
}

// install.json can be written by anything that runs as the user: of what it names, only ".lnk"
// files inside the user's own Start-menu and desktop folders are deleted. The rest stays, and the
// final message lists it.
TEST_F(Uninstaller, OnlyTheProgramsShortcutsAreDeletedWhateverTheRecordNames) {
  const std::string programs = joinPath(startMenu_, "Programs");
  const std::string documents = tmp_.file("Documents");
  ASSERT_TRUE(makeDirs(documents));
  const std::string group = joinPath(programs, "MURN ORBENT");
  ASSERT_TRUE(makeDirs(group));
  const std::string sep = hostPathStyle() == PathStyle::windows ? "\\" : "/";
  struct Case {
    const char* name;
    std::string path;     // named in install.json; made as a file unless it is a folder
    bool folder = false;  // made as an empty folder
    bool deleted = false;
  };
  // The ".." rows begin with the desktop path as text but resolve into Documents:
  // Desktop/../Documents/other.lnk is Documents/other.lnk, so a plain prefix comparison would
  // delete it. Of the eleven rows, three are deleted.
  const Case cases[] = {
      {"a shortcut in the Start menu", joinPath(programs, "MURN ORBENT.lnk"), false, true},
      {"a shortcut on the desktop, capital extension", joinPath(desktop_, "MURN.LNK"), false, true},
      {"a shortcut in a group of the Start menu", joinPath(group, "Удалить.lnk"), false, true},
      {"a document", joinPath(documents, "thesis.docx")},
      {"a shortcut outside the user's folders", joinPath(documents, "MURN ORBENT.lnk")},
      {"a document reached through ..",
       desktop_ + sep + ".." + sep + "Documents" + sep + "cv.docx"},
      {"a shortcut reached through ..",
       desktop_ + sep + ".." + sep + "Documents" + sep + "other.lnk"},
      {"not a shortcut, in the Start menu", joinPath(programs, "notes.txt")},
      {"a folder of the Start menu", group, true},
      {"a relative path", "MURN ORBENT.lnk"},
      {"the name alone", ".lnk"},
  };
  std::vector<std::string> named;
  for (const Case& c : cases) {
    if (c.folder) continue;
    // A bare name would be created in the working directory, so no file is made for it; it still
    // goes into the record.
    if (c.path.find(sep) != std::string::npos) {
      ASSERT_TRUE(writeFileAtomic(c.path, "keep")) << c.name;
    }
    named.push_back(c.path);
  }
  // Named after the shortcut inside it: Удалить.lnk goes, while the folder that held it stays and
  // is reported.
  named.push_back(group);
  writeRecord(tmp_.file("murn"), named);

  UninstallOutcome out = runUninstall(steps(true));

  std::vector<std::string> left;
  for (const Case& c : cases) {
    if (c.folder) {
      EXPECT_TRUE(dirExists(c.path)) << c.name;
    } else if (c.path.find(sep) != std::string::npos) {
      EXPECT_EQ(fileExists(c.path), !c.deleted) << c.name;
    }
    // Bare names count as left too, although no file was checked for them; that gives eight paths
    // in all.
    if (!c.deleted) left.push_back(c.path);
  }
  std::sort(left.begin(), left.end());
  std::vector<std::string> noted = out.leftAlone;
  std::sort(noted.begin(), noted.end());
  EXPECT_EQ(noted, left);
  EXPECT_NE(doneText_.find("Не удалено"), std::string::npos) << doneText_;
  for (const std::string& path : left) EXPECT_NE(doneText_.find(path), std::string::npos) << path;
  EXPECT_TRUE(doneText_.starts_with("MURN ORBENT удалена.")) << doneText_;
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
  // A folder that ends in Downloads is still reported, but with the verdict otherName, which holds
  // back the self-delete; murn in lowercase passes. A record that cannot be decoded or has an
  // empty dir counts as none, and the executable's folder is used.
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
    // The previous round's confirmed run deleted data_, and its install.json with it, so the
    // folder is made anew and no old record reaches this case.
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
