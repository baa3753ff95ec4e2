/*
 * Builds the device's request headers and keeps its identifier across runs through a file, the
 * only state shared between calls. Saved text is reused only if validDeviceId accepts it, so that
 * check and randomUuid must agree on the form; otherwise a fresh identifier replaces the file's
 * content.
 */
#include "sub/device.h"

#include "data_files.h"
#include "os/random.h"
#include "os/system_info.h"
#include "util/strings.h"

namespace murn {
namespace {

// A random (version 4) UUID in small letters.
std::string randomUuid() {
  unsigned char b[16];
  randomBytes(b, sizeof b);
  // Sets the version and variant bits, leaving the rest random: 0xAB becomes 0x4B here, and 0xCD
  // becomes 0x8D below.
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
  std::string hex = hexLower(std::string_view(reinterpret_cast<const char*>(b), sizeof b));
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" +
         hex.substr(16, 4) + "-" + hex.substr(20);
}

}  // namespace

bool validDeviceId(std::string_view id) {
  if (id.size() != 36) return false;
  for (size_t i = 0; i < id.size(); ++i) {
    char c = id[i];
    // Dash offsets follow from groups of 8-4-4-4-12: 8, then 8+1+4 = 13, 18 and 23.
    bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::vector<std::pair<std::string, std::string>> deviceHeaders(const DeviceInfo& d) {
  std::vector<std::pair<std::string, std::string>> out;
  auto add = [&](const char* name, const std::string& value) {
    if (!value.empty()) out.emplace_back(name, value);
  };
  add("x-hwid", d.hwid);
  add("x-device-os", d.os);
  add("x-ver-os", d.osVersion);
  add("x-device-model", d.model);
  return out;
}

DeviceInfo thisDevice(const std::string& dataDir) {
  DeviceInfo d{.os = systemName(), .osVersion = systemVersion(), .model = "PC"};
  const std::string path = deviceIdPath(dataDir);
  Result<std::optional<std::string>> saved = readDataFile(path, 4096);
  if (saved && *saved) {
    // The file ends in a newline; untrimmed, its 37 characters would fail the length check and
    // each run would make a new identifier.
    std::string_view id = trimSpace(**saved);
    if (validDeviceId(id)) {
      d.hwid = std::string(id);
      return d;
    }
  }
  d.hwid = randomUuid();
  (void)writeDataFile(path, d.hwid + "\n");
  return d;
}

}  // namespace murn
