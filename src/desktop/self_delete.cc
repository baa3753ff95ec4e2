/*
 * Judges from the text of a path alone whether the installation folder may be removed, then builds
 * and starts the command that removes it. The checks keep no state and never look at the disk.
 * judgeInstallFolder has to come first: selfDeleteCommand checks the system folder but takes dir
 * as already judged.
 */
#include "desktop/self_delete.h"

#include <cctype>

#include "os/paths.h"
#include "os/process.h"
#include "util/strings.h"

namespace murn {
namespace {

bool isSeparator(char c, PathStyle style) {
  return c == '/' || (style == PathStyle::windows && c == '\\');
}

// The last component's start; the name is compared in small letters.
bool namedMurn(std::string_view dir, PathStyle style) {
  // The separator must stand right before the last four letters: "C:\Apps\MURN" passes,
  // "C:\Apps\oldmurn" and "C:\Apps\murn\" do not.
  char sep = style == PathStyle::windows ? '\\' : '/';
  if (dir.size() < 5 || dir[dir.size() - 5] != sep) return false;
  return equalsNoCase(dir.substr(dir.size() - 4), "murn");
}

bool hasDotComponent(std::string_view dir, PathStyle style) {
  size_t start = 0;
  // Runs one step past the end, so that the last component, which no separator closes, is checked
  // too.
  for (size_t i = 0; i <= dir.size(); ++i) {
    if (i == dir.size() || isSeparator(dir[i], style)) {
      std::string_view part = dir.substr(start, i - start);
      if (part == "." || part == "..") return true;
      start = i + 1;
    }
  }
  return false;
}

bool hasControl(std::string_view dir) {
  for (char c : dir) {
    // Where char is signed, UTF-8 bytes from 0x80 up are negative and would pass for control
    // characters.
    auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) return true;
  }
  return false;
}

bool driveAbsolute(std::string_view dir) {
  return dir.size() >= 3 && std::isalpha(static_cast<unsigned char>(dir[0])) && dir[1] == ':' &&
         dir[2] == '\\';
}

}  // namespace

const char* toString(FolderVerdict v) {
  switch (v) {
    case FolderVerdict::none:
      return "none";
    case FolderVerdict::otherName:
      return "otherName";
    case FolderVerdict::unsafe:
      return "unsafe";
    case FolderVerdict::remove:
      return "remove";
  }
  return "?";
}

bool plainAbsolutePath(std::string_view path, PathStyle style) {
  if (path.empty() || hasControl(path) || hasDotComponent(path, style)) return false;
  return style == PathStyle::posix ? path[0] == '/' : driveAbsolute(path);
}

FolderVerdict judgeInstallFolder(std::string_view dir, PathStyle style) {
  if (dir.empty()) return FolderVerdict::none;
  // The name is judged first: "..\murn" is unsafe, but "..\other" is otherName.
  if (!namedMurn(dir, style)) return FolderVerdict::otherName;
  return plainAbsolutePath(dir, style) ? FolderVerdict::remove : FolderVerdict::unsafe;
}

DetachedCommand selfDeleteCommand(std::string_view dir, PathStyle style,
                                  std::string_view systemDir) {
  bool plain = !systemDir.empty() && systemDir.find_first_not_of(
                                         "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                         "0123456789:\\/._-") == std::string_view::npos;
  if (!plain) return {};
  std::string sys(systemDir);
  if (style == PathStyle::posix) {
    // The word after the script becomes $0, so the path arrives as $1.
    return {sys + "/sh", {"-c", "sleep 2; rm -rf -- \"$1\"", "sh", std::string(dir)}, ""};
  }
  // "D:\Apps\Murn" gives the name "Murn" and the parent "D:\Apps". A path under five characters
  // would make these subtractions wrap; the verdict remove rules that out.
  std::string name(dir.substr(dir.size() - 4));
  std::string parent(dir.substr(0, dir.size() - 5));
  if (parent.size() == 2) parent += '\\';  // "C:" alone would mean the drive's current folder
  return {sys + "\\cmd.exe",
          {"/d", "/c", sys + "\\PING.EXE -n 3 127.0.0.1 >nul & rmdir /s /q " + name},
          parent};
}

Status startSelfDelete(const std::string& dir) {
  DetachedCommand cmd = selfDeleteCommand(dir, hostPathStyle(), systemProgramDir());
  if (cmd.program.empty()) return fail("the system folder is not known");
  // Detached, not supervised: a supervised child would end with this process, before its work.
  return startDetached(cmd.program, cmd.args, /*hidden=*/true, cmd.workDir);
}

}  // namespace murn
