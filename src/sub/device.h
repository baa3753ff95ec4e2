// How the program names this device to a subscription server. Providers that limit the devices of
// a subscription count them by the headers their panels read: "x-hwid" (an identifier that stays
// the same for one installation), "x-device-os", "x-ver-os" and "x-device-model".
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace murn {

struct DeviceInfo {
  std::string hwid;       // "x-hwid"
  std::string os;         // "x-device-os": "Windows" (the Linux build: "Linux")
  std::string osVersion;  // "x-ver-os"
  std::string model;      // "x-device-model"
};

// The four headers of `d`, those with an empty value left out.
std::vector<std::pair<std::string, std::string>> deviceHeaders(const DeviceInfo& d);

// This installation: the identifier kept in `dataDir`'s "device-id", made the first time (and
// whenever the file holds no identifier) as a random UUID, so it goes with the data folder when
// the program is removed. Never derived from the hardware, the account or the network. Reads and
// may write the file: call it from one thread at a time. A file that cannot be written leaves
// the new identifier in use for this run.
DeviceInfo thisDevice(const std::string& dataDir);

// Whether `id` has the form thisDevice writes: a UUID in small letters.
bool validDeviceId(std::string_view id);

}  // namespace murn
