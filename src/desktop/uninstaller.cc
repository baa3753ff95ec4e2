/*
 * Runs the uninstall as one fixed sequence over the calls in UninstallSteps, and deletes the files
 * and registry keys itself. The install record is found through the data directory and read before
 * that directory is deleted, since both the shortcuts and the folder come from it. Shortcuts that
 * isOwnShortcut refuses are collected for the closing message.
 */
#include "desktop/uninstaller.h"
#include "data_files.h"

#include "desktop/install_record.h"
#include "os/files.h"
#include "os/paths.h"
#include "os/registry.h"
#include "util/strings.h"

namespace murn {
namespace {

InstallRecord readInstallRecord(const std::string& dataDir) {
  auto text = readFile(installRecordPath(dataDir), 1 << 20);
  // A record that is absent, unreadable or over 1 MiB does not stop the uninstall; the folder then
  // comes from the executable's path.
  if (!text) return {};
  return parseInstallRecord(*text);
}

// `path` as compared: Windows with backslashes and small ASCII letters.
std::string comparable(std::string_view path, PathStyle style) {
  std::string out(path);
  if (style == PathStyle::windows) {
    for (char& c : out) c = c == '/' ? '\\' : c;
    out = toLowerAscii(out);
  }
  return out;
}

}  // namespace

bool isOwnShortcut(std::string_view path, const std::vector<std::string>& folders,
                   PathStyle style) {
  if (!plainAbsolutePath(path, style)) return false;
  std::string p = comparable(path, style);
  const char sep = style == PathStyle::windows ? '\\' : '/';
  // The check above guarantees a separator, so rfind finds one.
  size_t nameAt = p.rfind(sep) + 1;
  // The name needs something before the ending: a file called just ".lnk" is refused.
  if (p.size() - nameAt <= 4 || !equalsNoCase(std::string_view(p).substr(p.size() - 4), ".lnk"))
    return false;
  for (const std::string& folder : folders) {
    if (!plainAbsolutePath(folder, style)) continue;
    std::string f = comparable(folder, style);
    while (f.size() > 1 && f.back() == sep) f.pop_back();
    if (p.size() > f.size() + 1 && p.starts_with(f) && p[f.size()] == sep) return true;
  }
  return false;
}

std::string uninstallDoneMessage(const std::vector<std::string>& leftAlone) {
  std::string text = uninstallDoneText;
  if (leftAlone.empty()) return text;
  text += "\n\n";
  text += uninstallLeftText;
  for (const std::string& path : leftAlone) text += "\n" + path;
  return text;
}

UninstallOutcome runUninstall(const UninstallSteps& steps) {
  UninstallOutcome out;
  if (!steps.confirm()) return out;
  out.confirmed = true;

  steps.quitRunning();
  // Must come before the data directory is deleted, because the saved proxy values lie in it.
  steps.recoverProxy();

  std::string data = steps.dataDir();
  InstallRecord rec = readInstallRecord(data);
  std::vector<std::string> folders = steps.shortcutFolders();
  for (const std::string& shortcut : rec.shortcuts) {
    if (isOwnShortcut(shortcut, folders, steps.style)) {
      (void)removeFileOrEmptyDir(shortcut);  // a link is removed itself, never followed
    } else {
      out.leftAlone.push_back(shortcut);
    }
  }
  for (const std::string& key : uninstallRegistryKeys) regDeleteTree(key);
  (void)removeTree(data);  // best effort: what cannot be deleted stays

  out.folder = rec.dir;
  if (out.folder.empty()) {
    if (auto exe = steps.exePath()) out.folder = parentDir(*exe);
  }
  // A folder taken from the executable's path is judged by the same rules as a recorded one.
  out.verdict = judgeInstallFolder(out.folder, steps.style);

  // The folder goes only after the user has closed the message.
  steps.announceDone(uninstallDoneMessage(out.leftAlone));
  if (out.verdict == FolderVerdict::remove) (void)steps.selfDelete(out.folder);
  return out;
}

}  // namespace murn
