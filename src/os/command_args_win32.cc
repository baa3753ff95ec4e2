#include "os/win32_api.h"
// These headers need the types that <windows.h> declares.
#include <shellapi.h>

#include "os/command_args.h"

namespace murn {

std::vector<std::string> commandArgs(int argc, char** argv) {
  std::vector<std::string> out;
  int n = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &n);
  if (wide) {
    for (int i = 0; i < n; ++i) out.push_back(u8(wide[i]));
    LocalFree(wide);
    return out;
  }
  for (int i = 0; i < argc; ++i) out.emplace_back(argv[i] ? argv[i] : "");
  return out;
}

}  // namespace murn
