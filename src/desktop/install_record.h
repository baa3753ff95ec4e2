// What the installer leaves behind in install.json: the installation folder and the shortcuts it
// created. Read only by the uninstaller. Pure functions; any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace murn {

struct InstallRecord {
  std::string dir;                     // full path of the installation folder; "" = unknown
  std::vector<std::string> shortcuts;  // full paths of the shortcut files, in the installer's order
};

// The record in `text`. Text that is not a JSON object reads as an empty record; a "dir" that is
// not a text, and entries of "shortcuts" that are not texts (or are empty), are skipped. Other keys
// are ignored.
InstallRecord parseInstallRecord(std::string_view text);

}  // namespace murn
