/*
 * Checks how a browser for the app window is chosen and which arguments it gets, using table rows
 * in place of a real environment and disk. A row's map goes through lookup into
 * windowsBrowserCandidates, and firstExisting then picks from that list with a predicate over a
 * set of paths. Whole vectors are compared, so a swapped, missing or extra entry fails the row.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "desktop/app_window.h"

namespace murn {
namespace {

using Env = std::map<std::string, std::string>;

// The map is captured by copy, so the returned function stays valid after env is gone. A missing
// name yields an empty string, which makes an unset variable and an empty one look the same to the
// caller.
EnvLookup lookup(const Env& env) {
  return [env](const std::string& name) {
    auto it = env.find(name);
    return it == env.end() ? std::string() : it->second;
  };
}

const char* edge = R"(Microsoft\Edge\Application\msedge.exe)";
const char* chrome = R"(Google\Chrome\Application\chrome.exe)";

TEST(AppWindowArgs, WindowsCandidatesInOrder) {
  struct Row {
    const char* name;
    Env env;
    std::vector<std::string> want;
  };
  // Edge is looked for in the x86 folder first but Chrome in ProgramFiles first, with the per-user
  // folder last for both. An unset folder drops its two paths and leaves the rest in order: C:\PF
  // and C:\L give four paths, not six.
  const Row rows[] = {
      {"all three folders",
       {{"ProgramFiles(x86)", R"(C:\PF86)"},
        {"ProgramFiles", R"(C:\PF)"},
        {"LOCALAPPDATA", R"(C:\Users\Иван Петров\AppData\Local)"}},
       {std::string(R"(C:\PF86\)") + edge, std::string(R"(C:\PF\)") + edge,
        std::string(R"(C:\Users\Иван Петров\AppData\Local\)") + edge,
        std::string(R"(C:\PF\)") + chrome, std::string(R"(C:\PF86\)") + chrome,
        std::string(R"(C:\Users\Иван Петров\AppData\Local\)") + chrome}},
      {"32-bit system without ProgramFiles(x86)",
       {{"ProgramFiles", R"(C:\PF)"}, {"LOCALAPPDATA", R"(C:\L)"}},
       {std::string(R"(C:\PF\)") + edge, std::string(R"(C:\L\)") + edge,
        std::string(R"(C:\PF\)") + chrome, std::string(R"(C:\L\)") + chrome}},
      {"value with a trailing backslash",
       {{"LOCALAPPDATA", R"(D:\)"}},
       {std::string(R"(D:\)") + edge, std::string(R"(D:\)") + chrome}},
      {"nothing set", {}, {}},
      {"empty values count as unset", {{"ProgramFiles", ""}, {"LOCALAPPDATA", ""}}, {}},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(windowsBrowserCandidates(lookup(r.env)), r.want) << r.name;
  }
}

TEST(AppWindowArgs, WindowsChoiceFollowsTheOrder) {
  const Env env = {{"ProgramFiles(x86)", R"(C:\PF86)"},
                   {"ProgramFiles", R"(C:\PF)"},
                   {"LOCALAPPDATA", R"(C:\L)"}};
  struct Row {
    const char* name;
    std::set<std::string> installed;
    std::string want;
  };
  const Row rows[] = {
      {"Edge under both program folders: the x86 one",
       {std::string(R"(C:\PF\)") + edge, std::string(R"(C:\PF86\)") + edge},
       std::string(R"(C:\PF86\)") + edge},
      {"only Chrome, under both program folders: ProgramFiles",
       {std::string(R"(C:\PF86\)") + chrome, std::string(R"(C:\PF\)") + chrome},
       std::string(R"(C:\PF\)") + chrome},
      {"Edge per user beats Chrome anywhere",
       {std::string(R"(C:\L\)") + edge, std::string(R"(C:\PF\)") + chrome},
       std::string(R"(C:\L\)") + edge},
      {"Chrome per user only",
       {std::string(R"(C:\L\)") + chrome},
       std::string(R"(C:\L\)") + chrome},
      {"none", {}, ""},
  };
  for (const Row& r : rows) {
    // Membership in the row's set stands in for the disk, so the candidate order alone decides
    // between two installed browsers.
    auto isFile = [&](const std::string& p) { return r.installed.contains(p); };
    EXPECT_EQ(firstExisting(windowsBrowserCandidates(lookup(env)), isFile), r.want) << r.name;
  }
}

TEST(AppWindowArgs, PosixCandidatesNameByNameOverThePath) {
  struct Row {
    const char* name;
    std::string path;
    std::vector<std::string> want;
  };
  // Names are the outer loop and folders the inner one, so microsoft-edge in the last folder comes
  // before google-chrome in the first. Two folders times four names give eight paths, and the
  // trailing slash of /usr/bin/ must not be doubled.
  const Row rows[] = {
      {"two folders, an empty entry ignored",
       "/usr/local/bin::/usr/bin/",
       {"/usr/local/bin/microsoft-edge", "/usr/bin/microsoft-edge", "/usr/local/bin/google-chrome",
        "/usr/bin/google-chrome", "/usr/local/bin/chromium", "/usr/bin/chromium",
        "/usr/local/bin/chromium-browser", "/usr/bin/chromium-browser"}},
      {"one folder",
       "/opt/b",
       {"/opt/b/microsoft-edge", "/opt/b/google-chrome", "/opt/b/chromium",
        "/opt/b/chromium-browser"}},
      {"empty PATH", "", {}},
      {"only empty entries", "::", {}},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(posixBrowserCandidates(r.path), r.want) << r.name;
  }
}

TEST(AppWindowArgs, SevenArgumentsInOrder) {
  // The space and the Cyrillic letters must stay inside one argument, with no quotes added.
  const std::string profile = R"(C:\Users\Иван Петров\AppData\Local\MURN\ui)";
  const std::vector<std::string> want = {
      "--app=http://127.0.0.1:17862/", "--user-data-dir=" + profile,
      "--window-size=460,820",         "--no-first-run",
      "--no-default-browser-check",    "--disable-features=Translate",
      "--disable-extensions",
  };
  EXPECT_EQ(appWindowArgs("http://127.0.0.1:17862/", profile), want);
}

}  // namespace
}  // namespace murn
