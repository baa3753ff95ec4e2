/*
 * Fills the registry from a table with one row per key; a key that fails to open does not hold up
 * the later rows.
 */
#include "desktop/url_scheme.h"

#include <utility>
#include <vector>

#include "os/registry.h"

namespace murn {

void registerProtocol(const std::string& exePath) {
  const std::string quoted = "\"" + exePath + "\"";
  const std::string base = protocolKey;
  struct Key {
    std::string path;
    std::vector<std::pair<std::string, std::string>> values;  // "" names the default value
  };
  // For C:\M\a.exe the command is "C:\M\a.exe" "%1", and Windows puts the link in place of %1.
  const Key keys[] = {
      {base, {{"", "URL:MURN ORBENT"}, {"URL Protocol", ""}}},
      {base + "\\DefaultIcon", {{"", quoted + ",0"}}},
      {base + "\\shell\\open\\command", {{"", quoted + " \"%1\""}}},
  };
  for (const Key& k : keys) {
    auto key = regOpen(k.path, true);
    if (!key) continue;
    for (const auto& [name, text] : k.values) (void)regSetString(*key, name, text);
  }
}

}  // namespace murn
