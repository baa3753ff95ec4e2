#include "sub/device.h"

#include <gtest/gtest.h>

#include "data_files.h"
#include "os/files.h"
#include "support/temp_dir.h"

namespace murn {
namespace {

// The identifier is made once per data folder and kept; a file that holds something else is
// replaced, and another folder (another installation) gets another identifier.
TEST(DeviceTest, IdentifierIsMadeOnceAndKeptInTheDataFolder) {
  test::TempDir dir;
  DeviceInfo first = thisDevice(dir.path());
  EXPECT_TRUE(validDeviceId(first.hwid)) << first.hwid;
  EXPECT_EQ(thisDevice(dir.path()).hwid, first.hwid);
  Result<std::string> saved = readFile(deviceIdPath(dir.path()), 4096);
  ASSERT_TRUE(saved);
  EXPECT_EQ(*saved, first.hwid + "\n");

  test::TempDir other;
  EXPECT_NE(thisDevice(other.path()).hwid, first.hwid);

  ASSERT_TRUE(writeFileAtomic(deviceIdPath(dir.path()), "not an id"));
  DeviceInfo remade = thisDevice(dir.path());
  EXPECT_TRUE(validDeviceId(remade.hwid));
  EXPECT_NE(remade.hwid, first.hwid);
  EXPECT_FALSE(remade.os.empty());
  EXPECT_EQ(remade.model, "PC");
}

TEST(DeviceTest, HeadersLeaveOutEmptyValues) {
  using Headers = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(deviceHeaders({.hwid = "id", .os = "Windows", .osVersion = "", .model = "PC"}),
            (Headers{{"x-hwid", "id"}, {"x-device-os", "Windows"}, {"x-device-model", "PC"}}));
  EXPECT_TRUE(deviceHeaders({}).empty());
  EXPECT_FALSE(validDeviceId("6F1C2D3E-0000-4000-8000-0123456789AB"));
  EXPECT_FALSE(validDeviceId("6f1c2d3e00004000800001234567890000ab"));
}

}  // namespace
}  // namespace murn
