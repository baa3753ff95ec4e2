/*
 * Opens, reads, writes and deletes registry keys and values under HKEY_CURRENT_USER. regOpen turns
 * a UTF-8 path into a RegKey, and the value functions pass that key's handle to the W calls after
 * refusing an invalid key or a name that u16 cannot convert. A RegKey closes its handle when
 * destroyed or assigned over, and a move empties the source, so the handle is closed once.
 * regDeleteTree works from a path alone.
 */
#include <algorithm>
#include <utility>
#include <vector>

#include "os/registry.h"
#include "os/sys_error.h"
#include "os/win32_api.h"

namespace murn {

// KEY_READ | KEY_WRITE.
constexpr REGSAM keyAccess = 0x2001F;

struct RegAccess {
  static HKEY handle(const RegKey& k) { return static_cast<HKEY>(k.handle_); }
  static RegKey make(HKEY h, const std::string& path) {
    RegKey k;
    k.handle_ = h;
    k.path_ = path;
    return k;
  }
};

namespace {

Error regError(LSTATUS st) {
  return sysError(static_cast<long>(st));
}

// The value name for the W calls: null for the key's default value.
const wchar_t* valueName(const std::optional<std::wstring>& name) {
  // The optional must hold a value, so callers test it first; the pointer leads into its string
  // and lasts no longer than that.
  return name->empty() ? nullptr : name->c_str();
}

}  // namespace

RegKey::RegKey(RegKey&& o) noexcept
    : handle_(std::exchange(o.handle_, nullptr)), path_(std::move(o.path_)) {
  o.path_.clear();
}

RegKey& RegKey::operator=(RegKey&& o) noexcept {
  // Without this test a self-assignment would close the handle and then keep the closed one.
  if (this != &o) {
    if (handle_) RegCloseKey(static_cast<HKEY>(handle_));
    handle_ = std::exchange(o.handle_, nullptr);
    path_ = std::move(o.path_);
    o.path_.clear();
  }
  return *this;
}

RegKey::~RegKey() {
  if (handle_) RegCloseKey(static_cast<HKEY>(handle_));
}

Result<RegKey> regOpen(const std::string& path, bool create) {
  auto wpath = u16(path);
  if (!wpath || wpath->empty()) return std::unexpected(regError(ERROR_INVALID_PARAMETER));
  HKEY key = nullptr;
  LSTATUS st;
  if (create) {
    DWORD disposition = 0;
    // An existing key is opened, not replaced, and the disposition that tells the two apart is not
    // used.
    st = RegCreateKeyExW(HKEY_CURRENT_USER, wpath->c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                         keyAccess, nullptr, &key, &disposition);
  } else {
    st = RegOpenKeyExW(HKEY_CURRENT_USER, wpath->c_str(), 0, keyAccess, &key);
  }
  if (st != ERROR_SUCCESS) return std::unexpected(regError(st));
  return RegAccess::make(key, path);
}

Status regSetString(RegKey& key, const std::string& name, const std::string& text) {
  auto wname = u16(name);
  auto wtext = u16(text);
  if (!wname || !wtext || !key.valid()) return std::unexpected(regError(ERROR_INVALID_PARAMETER));
  // The size is in bytes and counts the closing NUL: "ab" gives (2 + 1) * 2 = 6.
  DWORD bytes = static_cast<DWORD>((wtext->size() + 1) * sizeof(wchar_t));
  LSTATUS st = RegSetValueExW(RegAccess::handle(key), valueName(wname), 0, REG_SZ,
                              reinterpret_cast<const BYTE*>(wtext->c_str()), bytes);
  if (st != ERROR_SUCCESS) return std::unexpected(regError(st));
  return {};
}

Status regSetDWORD(RegKey& key, const std::string& name, uint32_t value) {
  auto wname = u16(name);
  if (!wname || !key.valid()) return std::unexpected(regError(ERROR_INVALID_PARAMETER));
  // Lowest byte first, as regGet puts them together again: 0x01020304 is stored as 04 03 02 01.
  BYTE data[4] = {static_cast<BYTE>(value), static_cast<BYTE>(value >> 8),
                  static_cast<BYTE>(value >> 16), static_cast<BYTE>(value >> 24)};
  LSTATUS st = RegSetValueExW(RegAccess::handle(key), valueName(wname), 0, REG_DWORD, data, 4);
  if (st != ERROR_SUCCESS) return std::unexpected(regError(st));
  return {};
}

RegValue regGet(RegKey& key, const std::string& name) {
  auto wname = u16(name);
  if (!wname || !key.valid()) return {};
  DWORD type = 0;
  DWORD size = 0;
  // This query only asks for the size. A missing value, a failed query and an empty value all come
  // back as not found.
  if (RegQueryValueExW(RegAccess::handle(key), valueName(wname), nullptr, &type, nullptr, &size) !=
          ERROR_SUCCESS ||
      size == 0)
    return {};
  std::vector<BYTE> buf(size);
  // A value that has grown since the size was asked for fails here and reads as not found.
  if (RegQueryValueExW(RegAccess::handle(key), valueName(wname), nullptr, &type, buf.data(),
                       &size) != ERROR_SUCCESS)
    return {};
  size = std::min<DWORD>(size, static_cast<DWORD>(buf.size()));
  RegValue v;
  v.found = true;
  if (type == REG_DWORD && size >= 4) {
    v.number = static_cast<uint32_t>(buf[0]) | static_cast<uint32_t>(buf[1]) << 8 |
               static_cast<uint32_t>(buf[2]) << 16 | static_cast<uint32_t>(buf[3]) << 24;
    return v;
  }
  std::wstring text;
  // Takes whole UTF-16 units, so an odd last byte is dropped. The size bounds the loop because
  // stored text need not end in NUL.
  for (DWORD i = 0; i + 1 < size; i += 2) {
    wchar_t c = static_cast<wchar_t>(buf[i] | buf[i + 1] << 8);
    if (c == L'\0') break;
    text += c;
  }
  v.text = u8(text);
  return v;
}

Status regDeleteValue(RegKey& key, const std::string& name) {
  auto wname = u16(name);
  if (!wname || !key.valid()) return std::unexpected(regError(ERROR_INVALID_PARAMETER));
  LSTATUS st = RegDeleteValueW(RegAccess::handle(key), valueName(wname));
  // A value that is already gone counts as deleted.
  if (st != ERROR_SUCCESS && st != ERROR_FILE_NOT_FOUND) return std::unexpected(regError(st));
  return {};
}

void regDeleteTree(const std::string& path) {
  // An empty path (or a null one from a text holding NUL) would name HKEY_CURRENT_USER itself and
  // empty the user's whole hive.
  auto wpath = u16(path);
  if (!wpath || wpath->empty()) return;
  RegDeleteTreeW(HKEY_CURRENT_USER, wpath->c_str());
  // RegDeleteKeyW refuses a key that still has subkeys, so the tree goes first.
  RegDeleteKeyW(HKEY_CURRENT_USER, wpath->c_str());
}

}  // namespace murn
