// Mode "tun" for real, in two network namespaces that the rig makes and removes:
//   "client"  the program (build/native/murn, installed into a folder of its own by
//             support/netns_program.h) and its core, run as an ordinary user (uid `programUid`, no
//             rights); a veth link to "net" with the address 198.18.0.1/24 and the default route
//             through 198.18.0.2;
//   "net"     198.18.0.2/24 on the link; the real core as the tunnel servers on 198.18.0.2 (VLESS
//             REALITY tcp+vision and Trojan gRPC, the same servers as tests/support/tunnel_servers,
//             sending on from 198.18.0.2 to the sites only); two sites that answer with the address
//             that asked (peer_site.h): 198.18.1.1:80 (the plain site, also by the name
//             "site.example") and 198.18.1.2:80 (the Russian one, by the name "shop.example.ru").
// Nothing is routed out of the namespaces. The program asks for administrator rights as it does on
// Linux, through "pkexec" on its search path: there a stand-in hands the request over a FIFO to the
// rig (root), which checks that it is the program's own "--helper" start and runs it as root in
// "client", the way polkit would. Linux only; needs root, ip, curl and setpriv.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "support/netns.h"
#include "support/netns_program.h"
#include "support/peer_site.h"
#include "support/temp_dir.h"
#include "support/tunnel_servers.h"
#include "util/json_text.h"
#include "util/result.h"

namespace murn::test {

inline constexpr const char* ruSiteAddr = "198.18.1.2";
inline constexpr const char* siteName = "site.example";
inline constexpr const char* ruSiteName = "shop.example.ru";

class TunRig {
 public:
  // Builds both namespaces, starts the servers and the sites. `core` is the real core.
  [[nodiscard]] static Result<std::unique_ptr<TunRig>> build(const std::string& core);
  ~TunRig();
  TunRig(const TunRig&) = delete;
  TunRig& operator=(const TunRig&) = delete;

  Netns& client() { return *client_; }
  Netns& net() { return *net_; }
  TunnelServers& servers() { return *servers_; }
  // The subscription of the two servers: REALITY first, then Trojan gRPC.
  std::string subscription() const;
  // Tags of the servers' inbounds, in the subscription's order.
  static constexpr const char* serverTags[2] = {"reality-in", "grpc-in"};

  // Installs the program and the core for its user and starts it in "client", without a browser;
  // waits until it answers "/ping" and has written its token. `asRoot`: the program runs as root
  // itself (an elevated program: it runs the core in mode "tun" without the helper), and so do the
  // control requests.
  Status startProgram(bool asRoot = false);
  // SIGKILL to the program itself (not the helper).
  void killProgram();
  // SIGKILL to every core process ("sing-box") in "client"; how many there were.
  int killCore();
  // One request to the program's control server, made by curl in "client" as the program's user.
  ApiReply api(const std::string& method, const std::string& path, const std::string& body = "");
  OJson state();
  // Waits up to `limit` for state `want` (stops early at "error"); the last state seen.
  OJson waitForState(const std::string& want, std::chrono::milliseconds limit);
  // Pastes the subscription and sets mode, server and Russian sites; true when all answered 200.
  Status configure(const std::string& mode, int server, bool ruDirect);

  // curl in "client" (as root, an ordinary process there): the body of http://`host`/`path`;
  // `resolve` ("name:80:address") is passed as --resolve. Fails when curl fails.
  Result<std::string> fetch(const std::string& host, const std::string& path = "/",
                            const std::string& resolve = "",
                            std::chrono::seconds limit = std::chrono::seconds(10));
  // The same fetch through the program's mixed port 127.0.0.1:2080 in "client" (mode "proxy").
  Result<std::string> fetchViaProxy(const std::string& host,
                                    std::chrono::seconds limit = std::chrono::seconds(10));
  // curl in "client" downloads http://`host``path` and throws it away; its time in seconds.
  Result<double> downloadSeconds(const std::string& host, const std::string& path,
                                 std::chrono::seconds limit = std::chrono::seconds(120));
  // Helper starts the stand-in elevation ran, and what its helpers printed.
  int helperStarts() const;
  std::vector<std::string> helperLines() const;
  std::vector<std::string> programLines() const;
  // Whether an interface "MURN" exists in "client", and the output of "ip addr show MURN".
  bool tunPresent();
  std::string tunAddresses();
  // The IPv4 routing rules and routes of "client" (every table), for what the core added.
  std::string rulesAndRoutes();
  // The core's lines as the program's page shows them ("/api/state" log), for messages.
  std::string describe();

  struct Impl;

 private:
  explicit TunRig(std::unique_ptr<Impl> impl);
  std::unique_ptr<Netns> client_, net_;
  std::unique_ptr<TunnelServers> servers_;
  std::unique_ptr<PeerSite> site_, ruSite_;
  std::unique_ptr<NetnsProgram> program_;
  std::unique_ptr<Impl> impl_;
};

}  // namespace murn::test
