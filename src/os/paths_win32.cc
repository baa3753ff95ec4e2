/*
 * Asks Windows for folders and variables in UTF-16 and hands them on as UTF-8, with u16 and u8
 * converting at the border. Each query deals with a buffer that is too small in the way its API
 * reports it: by growing, by a fixed fallback or by giving up. dataDir rests on LOCALAPPDATA
 * alone, the same variable hasProfile tests.
 */
#include <vector>

#include "os/files.h"
#include "os/paths.h"
#include "os/win32_api.h"
// These headers need the types that <windows.h> declares.
#include <knownfolders.h>
#include <shlobj.h>

namespace murn {

std::string getEnv(const std::string& name) {
  auto wname = u16(name);
  if (!wname || wname->empty()) return "";
  std::vector<wchar_t> buf(256);
  for (;;) {
    DWORD n = GetEnvironmentVariableW(wname->c_str(), buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return "";
    // On success n leaves out the terminator; when the buffer is too small, n counts it. A value
    // of 300 characters gives 301 first, then 300 in the resized buffer. The loop also covers a
    // value that grows between two calls.
    if (n < buf.size()) return u8(std::wstring_view(buf.data(), n));
    buf.resize(n);
  }
}

void setEnv(const std::string& name, const std::string& value) {
  auto n = u16(name);
  auto v = u16(value);
  if (n && v && !n->empty()) SetEnvironmentVariableW(n->c_str(), v->c_str());
}

void unsetEnv(const std::string& name) {
  auto n = u16(name);
  // The null value removes the variable; an empty string would set it to an empty value instead.
  if (n && !n->empty()) SetEnvironmentVariableW(n->c_str(), nullptr);
}

std::string tempDir() {
  wchar_t buf[MAX_PATH + 2];
  DWORD n = GetTempPathW(MAX_PATH + 2, buf);
  std::string dir =
      n > 0 && n <= MAX_PATH + 1 ? u8(std::wstring_view(buf, n)) : "C:\\Windows\\Temp";
  while (dir.size() > 3 && (dir.back() == '\\' || dir.back() == '/')) dir.pop_back();
  return dir;
}

bool hasProfile() {
  return !getEnv("LOCALAPPDATA").empty();
}

std::string dataDir() {
  // No profile: no folder at all, never a shared one (C:\Windows\Temp) that another user could
  // prepare.
  std::string base = getEnv("LOCALAPPDATA");
  if (base.empty()) return "";
  std::string dir = joinPath(base, "MURN");
  (void)makeDirs(dir);
  return dir;
}

namespace {

std::string folderFrom(UINT (*query)(LPWSTR, UINT)) {
  wchar_t buf[MAX_PATH + 1];
  UINT n = query(buf, MAX_PATH + 1);
  // A result above MAX_PATH is the size needed, not a length written, so buf must not be read
  // then.
  if (n == 0 || n > MAX_PATH) return "";
  std::string dir = u8(std::wstring_view(buf, n));
  while (dir.size() > 3 && (dir.back() == '\\' || dir.back() == '/')) dir.pop_back();
  return dir;
}

}  // namespace

std::vector<std::string> userShortcutFolders() {
  std::vector<std::string> folders;
  for (REFKNOWNFOLDERID id : {FOLDERID_StartMenu, FOLDERID_Desktop}) {
    PWSTR path = nullptr;
    if (SUCCEEDED(SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &path)) && path)
      folders.push_back(u8(path));
    // The buffer is to be freed whether or not the call succeeded; a null pointer is accepted.
    CoTaskMemFree(path);
  }
  return folders;
}

std::string systemProgramDir() {
  return folderFrom(GetSystemDirectoryW);
}

std::string windowsDir() {
  return folderFrom(GetWindowsDirectoryW);
}

std::optional<std::string> exePath() {
  std::vector<wchar_t> buf(MAX_PATH);
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return std::nullopt;
    if (n < buf.size()) return u8(std::wstring_view(buf.data(), n));
    // A cut path comes back with n equal to the buffer size. Sizes double from 260 to 33280, where
    // a path that still does not fit ends the search.
    if (buf.size() >= 32768) return std::nullopt;
    buf.resize(buf.size() * 2);
  }
}

std::string joinPath(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  if (dir.back() == '\\' || dir.back() == '/') return dir + name;
  return dir + '\\' + name;
}

std::string parentDir(const std::string& path) {
  size_t pos = path.find_last_of("\\/");
  if (pos == std::string::npos) return "";
  std::string dir = path.substr(0, pos);
  // Keep the separator of a root: "\\" for "\\x", "C:\\" for "C:\\x".
  if (dir.empty() || (dir.size() == 2 && dir[1] == ':')) dir += path[pos];
  return dir;
}

}  // namespace murn
