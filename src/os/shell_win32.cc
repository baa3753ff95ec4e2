#include "os/win32_api.h"
// These headers need the types that <windows.h> declares.
#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>
#include <wininet.h>

#include <cstdint>

#include "os/paths.h"
#include "os/process.h"
#include "os/shell.h"
#include "os/sys_error.h"
#include "os/windows_command_line.h"

namespace murn {
namespace {

// ShellExecuteW may hand the work to shell extensions that need COM on the calling thread; the
// threads of this program never set it up otherwise. Undone on the way out when it was done here.
class ComScope {
 public:
  ComScope()
      : ok_(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE))) {
  }
  ~ComScope() {
    if (ok_) CoUninitialize();
  }
  ComScope(const ComScope&) = delete;
  ComScope& operator=(const ComScope&) = delete;

 private:
  bool ok_;
};

}  // namespace
Status runElevated(const std::string& program, const std::vector<std::string>& args) {
  auto file = u16(program);
  auto wparams = u16(windowsArguments(args));
  auto dir = u16(parentDir(program));
  if (!file || !wparams || !dir || file->empty())
    return std::unexpected(sysError(ERROR_INVALID_PARAMETER));
  ComScope com;
  auto rc = reinterpret_cast<intptr_t>(
      ShellExecuteW(nullptr, L"runas", file->c_str(), wparams->c_str(), dir->c_str(), SW_HIDE));
  if (rc > 32) return {};
  return std::unexpected(sysError(static_cast<long>(rc)));
}

void openURL(const std::string& link) {
  if (!isWebLink(link)) return;
  auto wlink = u16(link);
  if (!wlink) return;
  ComScope com;
  auto rc = reinterpret_cast<intptr_t>(
      ShellExecuteW(nullptr, L"open", wlink->c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  // By full path: a bare name is looked up in the program's own folder first.
  std::string windows = windowsDir();
  if (rc <= 32 && !windows.empty()) (void)startDetached(joinPath(windows, "explorer.exe"), {link});
}

void messageBox(const std::string& title, const std::string& text) {
  auto wtitle = u16(title);
  auto wtext = u16(text);
  MessageBoxW(nullptr, wtext ? wtext->c_str() : L"", wtitle ? wtitle->c_str() : L"",
              MB_OK | MB_ICONERROR);
}

void infoBox(const std::string& title, const std::string& text) {
  auto wtitle = u16(title);
  auto wtext = u16(text);
  MessageBoxW(nullptr, wtext ? wtext->c_str() : L"", wtitle ? wtitle->c_str() : L"",
              MB_OK | MB_ICONINFORMATION);
}

void announcePage(const std::string&) {
  // A GUI program: no console to print on; the app window shows the page.
}

bool askYesNo(const std::string& title, const std::string& text) {
  auto wtitle = u16(title);
  auto wtext = u16(text);
  return MessageBoxW(nullptr, wtext ? wtext->c_str() : L"", wtitle ? wtitle->c_str() : L"",
                     MB_YESNO | MB_ICONQUESTION) == IDYES;
}

bool isAdmin() {
  return IsUserAnAdmin() != FALSE;
}

void refreshInternetSettings() {
  InternetSetOptionW(nullptr, INTERNET_OPTION_SETTINGS_CHANGED, nullptr, 0);
  InternetSetOptionW(nullptr, INTERNET_OPTION_REFRESH, nullptr, 0);
}

}  // namespace murn
