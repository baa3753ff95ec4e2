// The registry as a JSON hive file: one object that maps each key path to an object of its values,
// each {"type": "sz", "data": text} or {"type": "dword", "data": number}. Key paths and value names
// compare without regard to ASCII case, as in the Windows registry. Every operation opens the
// lock file beside the hive and holds flock on it (shared to read, exclusive to change), reads the
// hive, and when it changed something writes it back whole through a temporary file and a rename,
// without waiting for the disk (see Flush in os/files.h). Setting a value to what it holds
// already changes nothing.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <functional>

#include "os/files.h"
#include "os/paths.h"
#include "os/registry.h"
#include "os/sys_error.h"
#include "util/json_text.h"

namespace murn {

struct RegAccess {
  static RegKey make(const std::string& path) {
    RegKey k;
    k.path_ = path;
    return k;
  }
};

namespace {

// The hive's folder in the user's own configuration folder; "" without one. Never a folder that
// every user shares (the temporary one), where another user could lay a hive or a lock out first.
std::string hiveDir() {
  std::string base = getEnv("XDG_CONFIG_HOME");
  if (base.empty() || base[0] != '/') {  // only an absolute one counts, as the XDG rules say
    std::string home = getEnv("HOME");
    if (home.empty()) return "";
    base = joinPath(home, ".config");
  }
  return joinPath(base, "murn");
}

bool sameName(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x += 'a' - 'A';
    if (y >= 'A' && y <= 'Z') y += 'a' - 'A';
    if (x != y) return false;
  }
  return true;
}

// The member of `obj` named `name` without regard to case, or end().
Json::iterator findMember(Json& obj, const std::string& name) {
  for (auto it = obj.begin(); it != obj.end(); ++it)
    if (sameName(it.key(), name)) return it;
  return obj.end();
}

// Key paths as Windows accepts them: components separated by single backslashes, no leading one;
// trailing backslashes are dropped.
std::optional<std::string> keyPath(std::string path) {
  while (!path.empty() && path.back() == '\\') path.pop_back();
  if (path.empty() || path[0] == '\\' || path.find("\\\\") != std::string::npos ||
      path.find('\0') != std::string::npos)
    return std::nullopt;
  return path;
}

bool holdsNul(const std::string& s) {
  return s.find('\0') != std::string::npos;
}

// Runs `op` on the hive under the lock. `op` returns whether it changed the hive, which is then
// written back (only with `write`).
Status withHive(bool write, const std::function<Result<bool>(Json& hive)>& op) {
  std::string dir = hiveDir();
  if (dir.empty()) return fail("не задана папка профиля пользователя (HOME или XDG_CONFIG_HOME)");
  TRY(makeDirs(dir));
  std::string file = joinPath(dir, "registry.json");
  int lock =
      ::open(joinPath(dir, "registry.json.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lock < 0) return std::unexpected(lastSysError());
  while (::flock(lock, write ? LOCK_EX : LOCK_SH) != 0) {
    if (errno == EINTR) continue;
    Error e = lastSysError();
    ::close(lock);
    return std::unexpected(e);
  }
  // Holding the lock to write, no one else is between creating a temporary hive and renaming it:
  // any such file is left by a writer that was killed there.
  if (write) (void)removeStaleTemps(file);
  Json hive = Json::object();
  bool damaged = false;
  if (auto text = readFile(file)) {
    auto parsed = parseJson(*text);
    if (parsed && parsed->is_object()) {
      hive = Json(*parsed);
    } else {
      damaged = true;
    }
  } else {
    // Anything there that cannot be read (a FIFO, a folder) is kept aside like a damaged hive.
    damaged = text.error().code != ENOENT;
  }
  Status result;
  Result<bool> changed = op(hive);
  if (!changed) {
    result = std::unexpected(changed.error());
  } else if (write && *changed) {
    // A hive that cannot be read is kept aside rather than silently lost.
    if (damaged) (void)renameFile(file, file + ".bad");
    result = writeFileAtomic(file, indentedJson(hive), 0600, Flush::quick);
  }
  ::close(lock);
  return result;
}

Error invalid() {
  return sysError(EINVAL);
}

}  // namespace

RegKey::RegKey(RegKey&& o) noexcept
    : handle_(std::exchange(o.handle_, nullptr)), path_(std::move(o.path_)) {
  o.path_.clear();
}

RegKey& RegKey::operator=(RegKey&& o) noexcept {
  if (this != &o) {
    handle_ = std::exchange(o.handle_, nullptr);
    path_ = std::move(o.path_);
    o.path_.clear();
  }
  return *this;
}

RegKey::~RegKey() = default;

Result<RegKey> regOpen(const std::string& path, bool create) {
  auto canon = keyPath(path);
  if (!canon) return std::unexpected(invalid());
  Status st = withHive(create, [&](Json& hive) -> Result<bool> {
    if (!create) {
      if (findMember(hive, *canon) == hive.end()) return std::unexpected(sysError(ENOENT));
      return false;
    }
    // The key and each missing parent.
    bool changed = false;
    for (size_t pos = 0; pos != std::string::npos;) {
      pos = canon->find('\\', pos + 1);
      std::string prefix = canon->substr(0, pos);
      if (findMember(hive, prefix) == hive.end()) {
        hive[prefix] = Json::object();
        changed = true;
      }
    }
    return changed;
  });
  TRY(st);
  return RegAccess::make(*canon);
}

namespace {

Status setValue(RegKey& key, const std::string& name, Json value) {
  if (!key.valid() || holdsNul(name)) return std::unexpected(invalid());
  return withHive(true, [&](Json& hive) -> Result<bool> {
    auto k = findMember(hive, key.path());
    if (k == hive.end() || !k->is_object()) return std::unexpected(sysError(ENOENT));
    auto v = findMember(*k, name);
    if (v != k->end()) {
      if (*v == value) return false;  // nothing to write
      *v = std::move(value);
    } else {
      (*k)[name] = std::move(value);
    }
    return true;
  });
}

}  // namespace

Status regSetString(RegKey& key, const std::string& name, const std::string& text) {
  if (holdsNul(text)) return std::unexpected(invalid());
  return setValue(key, name, Json{{"type", "sz"}, {"data", text}});
}

Status regSetDWORD(RegKey& key, const std::string& name, uint32_t value) {
  return setValue(key, name, Json{{"type", "dword"}, {"data", value}});
}

RegValue regGet(RegKey& key, const std::string& name) {
  RegValue out;
  if (!key.valid() || holdsNul(name)) return out;
  (void)withHive(false, [&](Json& hive) -> Result<bool> {
    auto k = findMember(hive, key.path());
    if (k == hive.end() || !k->is_object()) return false;
    auto v = findMember(*k, name);
    if (v == k->end() || !v->is_object()) return false;
    const Json& type = (*v)["type"];
    const Json& data = (*v)["data"];
    if (type == "dword" && data.is_number_unsigned() && data.get<uint64_t>() <= UINT32_MAX) {
      out.number = data.get<uint32_t>();
      out.found = true;
    } else if (type == "sz" && data.is_string()) {
      out.text = data.get<std::string>();
      out.found = true;
    }
    return false;
  });
  return out;
}

Status regDeleteValue(RegKey& key, const std::string& name) {
  if (!key.valid() || holdsNul(name)) return std::unexpected(invalid());
  return withHive(true, [&](Json& hive) -> Result<bool> {
    auto k = findMember(hive, key.path());
    if (k == hive.end() || !k->is_object()) return std::unexpected(sysError(ENOENT));
    auto v = findMember(*k, name);
    if (v == k->end()) return false;
    k->erase(v);
    return true;
  });
}

void regDeleteTree(const std::string& path) {
  auto canon = keyPath(path);
  if (!canon) return;
  (void)withHive(true, [&](Json& hive) -> Result<bool> {
    std::string below = *canon + "\\";
    bool changed = false;
    for (auto it = hive.begin(); it != hive.end();) {
      const std::string& k = it.key();
      if (sameName(k, *canon) ||
          (k.size() > below.size() && sameName(k.substr(0, below.size()), below))) {
        it = hive.erase(it);
        changed = true;
      } else {
        ++it;
      }
    }
    return changed;
  });
}

}  // namespace murn
