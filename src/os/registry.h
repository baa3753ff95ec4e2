// The few registry operations the program needs, always under HKEY_CURRENT_USER. On Windows they
// are the Reg* calls; elsewhere a JSON hive file (${XDG_CONFIG_HOME:-~/.config}/murn/registry.json)
// with the same value kinds and semantics (key paths and value names compare without case; a key
// opened without the create flag must exist), rewritten whole through a temporary file and a rename
// under flock on "registry.json.lock" beside it; a hive file that cannot be parsed is kept as
// "registry.json.bad" on the next write. Without the user's own folders (HOME, or an absolute
// XDG_CONFIG_HOME) every operation fails: there is no shared fallback. No state of their own; any
// thread. Errors carry the Windows status (or errno) in `code` and the system's text.
#pragma once

#include <cstdint>
#include <string>

#include "util/result.h"

namespace murn {

// An open key. Move-only; closes itself.
class RegKey {
 public:
  RegKey() = default;
  RegKey(RegKey&& o) noexcept;
  RegKey& operator=(RegKey&& o) noexcept;
  RegKey(const RegKey&) = delete;
  RegKey& operator=(const RegKey&) = delete;
  ~RegKey();

  bool valid() const { return handle_ != nullptr || !path_.empty(); }
  const std::string& path() const { return path_; }

 private:
  friend struct RegAccess;
  void* handle_ = nullptr;  // HKEY on Windows; unused elsewhere
  std::string path_;        // key path under HKEY_CURRENT_USER
};

struct RegValue {
  std::string text;     // REG_SZ data up to the first NUL
  uint32_t number = 0;  // REG_DWORD data
  bool found = false;
};

// Opens the key (KEY_READ | KEY_WRITE); with `create`, creates it and its missing parents.
[[nodiscard]] Result<RegKey> regOpen(const std::string& path, bool create);
// An empty `name` is the key's default value.
[[nodiscard]] Status regSetString(RegKey& key, const std::string& name, const std::string& text);
[[nodiscard]] Status regSetDWORD(RegKey& key, const std::string& name, uint32_t value);
// Every failure reads as found = false.
RegValue regGet(RegKey& key, const std::string& name);
// Deletes one value; a missing value is no error.
[[nodiscard]] Status regDeleteValue(RegKey& key, const std::string& name);
// Deletes the key with everything below it; a missing key is no error and nothing is reported.
// An empty path is ignored: it would name the whole of HKEY_CURRENT_USER.
void regDeleteTree(const std::string& path);

}  // namespace murn
