// The program against a provider's Xray node for real, in two network namespaces that the rig
// makes and removes (the layout of support/netns.h):
//   "client"  the program with the real core (support/netns_program.h, mode "proxy": the core's
//             mixed proxy on "client"'s own 127.0.0.1:2080), and the provider's subscription
//             server as a panel answers (support/panel_subscription.h) on "client"'s 127.0.0.1;
//   "net"     the Xray node on 198.18.0.2 (support/xray_node.h) and a site on 198.18.1.1:80 that
//             answers with the address that asked (support/peer_site.h): the node's 198.18.0.2
//             through a tunnel, the client's 198.18.0.1 directly.
// The subscription holds, in this order, two provider notices (notices()), then the node's links
// (node().links()). Nothing is routed out of the namespaces. Linux only; needs root, ip, curl and
// setpriv. The test's thread makes the calls.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "support/netns.h"
#include "support/netns_program.h"
#include "support/panel_subscription.h"
#include "support/peer_site.h"
#include "support/temp_dir.h"
#include "support/xray_node.h"
#include "util/result.h"

namespace murn::test {

class XrayRig {
 public:
  // Builds both namespaces, starts the node, the site and the subscription server, and starts the
  // program, waiting until it answers. `core` is the real core, `xray` the Xray binary.
  [[nodiscard]] static Result<std::unique_ptr<XrayRig>> build(const std::string& core,
                                                              const std::string& xray);
  ~XrayRig();
  XrayRig(const XrayRig&) = delete;
  XrayRig& operator=(const XrayRig&) = delete;

  XrayNode& node() { return *node_; }
  PanelSubscription& panel() { return *panel_; }
  NetnsProgram& program() { return *program_; }
  // The provider's messages that the subscription writes as entries, in its order.
  static std::vector<std::string> notices();

  // "/api/link" with the subscription's address; fails with the answer unless it is 200.
  Status paste();
  // curl in "client" through the program's proxy at 127.0.0.1:2080: the body of
  // http://198.18.1.1/, or what curl said. Bounded by `limit`.
  Result<std::string> fetchSite(std::chrono::seconds limit = std::chrono::seconds(8));
  // The same without the proxy.
  Result<std::string> fetchSiteDirectly();
  // The program's state and output, and Xray's last lines, for messages.
  std::string describe();

 private:
  XrayRig() = default;
  Result<std::string> curlSite(std::vector<std::string> options, std::chrono::seconds limit);

  TempDir work_;  // the node's keys and configuration
  TempDir home_;  // the program's user's home
  std::string curl_;
  std::unique_ptr<Netns> client_, net_;
  std::unique_ptr<XrayNode> node_;
  std::unique_ptr<PeerSite> site_;
  std::unique_ptr<PanelSubscription> panel_;
  std::unique_ptr<NetnsProgram> program_;
};

}  // namespace murn::test
