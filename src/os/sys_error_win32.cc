/*
 * Turns Windows status codes into Error values with readable text. lastSysError fetches the
 * thread's code, sysError wraps it, and systemText asks Windows for the wording.
 */
#include "os/sys_error.h"

#include <string>

#include "os/win32_api.h"

namespace murn {

std::string systemText(unsigned long code, HMODULE module) {
  // Windows allocates the text, so buf is passed by its address and released with LocalFree.
  // Inserts such as %1 stay as they are, since no arguments are given for them.
  DWORD flags =
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
  if (module) flags |= FORMAT_MESSAGE_FROM_HMODULE;
  wchar_t* buf = nullptr;
  DWORD n = FormatMessageW(flags, module, static_cast<DWORD>(code), 0,
                           reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::string text;
  if (n > 0 && buf) text = u8(std::wstring_view(buf, n));
  if (buf) LocalFree(buf);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
    text.pop_back();
  return text;
}

Error sysError(long code) {
  std::string text = systemText(static_cast<unsigned long>(code));
  // The error keeps a readable text even for a code Windows does not know.
  if (text.empty()) text = "Windows error " + std::to_string(code);
  return Error{std::move(text), code};
}

Error lastSysError() {
  return sysError(static_cast<long>(GetLastError()));
}

}  // namespace murn
