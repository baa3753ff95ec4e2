#include "singbox/tun_addr.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "os/net.h"

namespace murn {
namespace {

TEST(TunAddr, FirstCandidateThatNoInterfaceOverlaps) {
  struct Case {
    const char* name;
    std::vector<std::string> ifaces;
    const char* want;
  } cases[] = {
      {"no interfaces", {}, "172.23.199.1/30"},
      {"home LAN, loopback and IPv6",
       {"192.168.1.20/24", "127.0.0.1/8", "fe80::1c2b:3aff:fe4d:5e6f/64", "::1/128"},
       "172.23.199.1/30"},
      {"first candidate's network in use", {"172.23.199.2/30"}, "10.233.79.1/30"},
      {"10/8 and the first candidate", {"10.1.2.3/8", "172.23.199.1/30"}, "172.27.91.1/30"},
      {"172.16/12 and 10/8 cover all five", {"172.16.0.1/12", "10.0.0.1/8"}, "172.23.199.1/30"},
      // The candidate's network holds the interface address, the interface's does not hold it.
      {"host route inside a candidate", {"172.23.199.3/32"}, "10.233.79.1/30"},
      // The interface's network holds the candidate's network, not the other way round.
      {"wide interface network around a candidate", {"172.23.0.1/16"}, "10.233.79.1/30"},
      {"neighbouring /30 is no collision", {"172.23.199.5/30"}, "172.23.199.1/30"},
      {"unreadable entries are passed over",
       {"172.23.199.2", "junk", "172.23.199.2/33", "", "172.23.199.2/", "172.023.199.2/30",
        "fe80::1%eth0/64"},
       "172.23.199.1/30"},
      {"collisions skip in order",
       {"172.23.199.1/30", "10.233.79.2/30", "172.27.91.2/30", "10.211.53.2/30"},
       "172.30.143.1/30"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(pickTunAddrFrom(c.ifaces), c.want) << c.name;
  }
}

TEST(TunAddr, RealMachineGivesACandidate) {
  std::string got = pickTunAddr();
  RecordProperty("choice", got);
  EXPECT_NE(std::find(tunCandidates.begin(), tunCandidates.end(), got), tunCandidates.end()) << got;
  // The machine's own list is read: it holds the loopback, and every entry is "address/prefix".
  std::vector<std::string> ifaces = interfaceAddrs();
  RecordProperty("interfaces", ::testing::PrintToString(ifaces));
  EXPECT_NE(std::find_if(ifaces.begin(), ifaces.end(),
                         [](const std::string& e) { return e.starts_with("127."); }),
            ifaces.end())
      << ::testing::PrintToString(ifaces);
  for (const std::string& entry : ifaces) {
    EXPECT_NE(entry.find('/'), std::string::npos) << entry;
  }
}

}  // namespace
}  // namespace murn
