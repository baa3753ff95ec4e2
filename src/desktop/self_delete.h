// Removing the installation folder, the running executable included, after the uninstaller has
// ended: which folder may go, and the detached command that removes it a few seconds later.
//
// Only a folder named "murn" (in any case of letters) is ever removed, so a program started from,
// say, the downloads folder never takes that folder with it. The folder comes from a file, so it
// must also be a plain absolute local path; any other folder is left in place.
//
// On Windows the folder's path never enters the command text: cmd.exe starts in the folder's
// parent and removes the child by its own name (four letters), which also works for paths with
// spaces, where quotes inside the already quoted "/c" text would reach cmd.exe escaped and break
// the path. So characters that cmd.exe acts on (& % ^ | < > ") do no harm in the path, and a
// folder under "R&D" goes like any other. Pure functions unless noted; any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace murn {

enum class PathStyle { windows, posix };

enum class FolderVerdict {
  none,       // no folder known
  otherName,  // its name is not "murn": left in place
  unsafe,     // not a plain absolute local path, or holds control characters
  remove,     // to be removed after the process has ended
};

const char* toString(FolderVerdict v);

// A plain absolute local path: no control characters, no "." or ".." components; Windows "X:\...",
// POSIX "/...". What a path read from a file must be before anything is deleted by it.
bool plainAbsolutePath(std::string_view path, PathStyle style);

// Windows: "X:\...\murn"; refused: control characters, UNC and relative paths, "." and ".."
// components. POSIX: "/.../murn"; refused: control characters, relative paths, "." and ".."
// components.
FolderVerdict judgeInstallFolder(std::string_view dir, PathStyle style);

struct DetachedCommand {
  std::string program;
  std::vector<std::string> args;
  std::string workDir;  // "" = inherited
};

// The command that removes `dir`, which judgeInstallFolder found `remove`, with the programs of
// the system taken from `systemDir` by full path (never found by name, which would look into the
// program's own folder or the current one first, where a planted cmd.exe or ping.exe could wait):
//   Windows: <systemDir>\cmd.exe /d /c "<systemDir>\PING.EXE -n 3 127.0.0.1 >nul & rmdir /s /q
//            <name>" in the parent folder;
//   POSIX:   <systemDir>/sh -c 'sleep 2; rm -rf -- "$1"' sh <dir>  (the path is an argument, never
//            script).
// The echo requests / the sleep give the ending process about two seconds to let go of its files.
// When `systemDir` is empty or is no plain path (a blank or a character that cmd.exe acts on), the
// program is "" and nothing is to be started.
DetachedCommand selfDeleteCommand(std::string_view dir, PathStyle style,
                                  std::string_view systemDir);

// The path style of the running platform (self_delete_win32.cc / self_delete_posix.cc).
PathStyle hostPathStyle();

// Starts selfDeleteCommand(dir, hostPathStyle(), the system's program folder) hidden and without
// waiting for it. Calls the process layer; the caller has judged the folder `remove`.
[[nodiscard]] Status startSelfDelete(const std::string& dir);

}  // namespace murn
