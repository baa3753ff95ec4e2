// Starting the app window; the candidate lists and arguments are in app_window_args.cc.
#include "desktop/app_window.h"
#include "data_files.h"

#include "os/files.h"
#include "os/paths.h"
#include "os/process.h"
#include "os/shell.h"

namespace murn {

std::string findBrowser() {
  return firstExisting(browserCandidates(), fileExists);
}

void openAppWindow(const std::string& url) {
  std::string browser = findBrowser();
  if (!browser.empty()) {
    // The same folder on every start, so the window keeps its own profile between runs.
    std::string profile = windowProfileDir(dataDir());
    if (startDetached(browser, appWindowArgs(url, profile))) return;
  }
  openURL(url);
}

}  // namespace murn
